// Plain C interface of the fingerprint template engine kex_dll.
//
// The engine keeps all of its data in one process-wide state; it is not
// re-entrant, so callers serialise every call. Templates, frames and output
// images are byte buffers owned by the caller. Every function returns an int
// status: 0 on success, -1 on failure (kex_setcomp: 1 when it refuses a TYPE).
#ifndef KEX_DLL_H
#define KEX_DLL_H

#if defined(_WIN32)
#define KEX_API __declspec(dllexport)
#else
#define KEX_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

// Lifetime of the work arrays, transform plans and lookup tables.
KEX_API int kex_init(void);
KEX_API int kex_finish(void);

// Settings; they hold for every later call and survive kex_finish.
KEX_API int kex_setcomp(int type);
KEX_API int kex_setlim(int degrees);
KEX_API int kex_setthresh(int fast);
KEX_API int kex_setout(int dump, int log);
KEX_API int kex_setname(const char* name, int which);

// Makes `sensor` the current probe sensor and reports its sizes.
KEX_API int kex_getsizes(int* raw_header_bytes, int* raw_width, int* raw_height,
                         int* template_bytes, int* reserved, int* grid_width,
                         int* grid_height, int sensor);

// Renders a raw frame as a contrast-stretched 8-bit image (rows top to bottom,
// out_width bytes a row). Mode 0: physical size in *w_mm x *h_mm; mode 1: the
// working image's size; mode 2: the sensor window's size.
KEX_API int kex_raw_to_image(const unsigned char* raw, unsigned char* out,
                             int* out_width, int* out_height, float* w_mm,
                             float* h_mm, int sensor, int mode, int contrast);

// Operations. They need kex_init; a frame is the sensor's raw frame
// (raw_width x raw_height bytes as kex_getsizes reports, no header); a template
// is template_bytes bytes. On -1 nothing is written to the outputs. quality is
// the frame's ridge quality percentage, strength the largest of its reference
// point candidates' strengths; a score runs from 0 to 1.5 (0.7 and more: a
// sure match). A frame of 0.5 % quality or less is not compared: score 0.

// Builds a template of the TYPE kex_setcomp chose (whatever was loaded
// before): NAME "NO NAME", FINGER 10, SECURITY 3, the other caller fields 0.
KEX_API int kex_enroll(const unsigned char* frame, unsigned char* tmpl, float* quality, float* strength,
                       int sensor);
// Compares a frame with one template (of any sensor, TYPE and grid).
KEX_API int kex_verify(const unsigned char* frame, const unsigned char* tmpl, float* quality, float* strength,
                       float* score, int sensor);
// Compares a frame with `count` templates. On entry a score below -0.5 marks
// its template for comparison. The first template (which must be valid) sets
// the mode by its TYPE:
// - TYPE 0, 1, 2: each marked template is compared in full; unmarked scores
//   and those of null templates stay as they came, refused templates score 0.
//   A failure on the way (-1) leaves the scores of the templates compared
//   before it written.
// - TYPE 3: a prescreen of the marked TYPE 3 templates of the probe's grid
//   picks at most 3 for the full comparison; every other score is 0.
KEX_API int kex_search(const unsigned char* frame, const unsigned char** templates, int count, float* quality,
                       float* strength, float* scores, int sensor);
// Compares two templates: template a takes the place of the probe (the probe
// side takes a's sensor).
KEX_API int kex_tem_verify(const unsigned char* a, const unsigned char* b, float* score);
// Draws a template's ridge map (rows top to bottom) at the scale of the sensor
// last configured for a probe (an extraction or kex_getsizes). Mode 0: the
// physical size *w_mm x *h_mm; mode 1: the working image's extent; mode 2:
// twice the grid (one pixel a half cell). Modes 1 and 2 write the extent in mm.
// contrast > 0 stretches mean -+ contrast deviations, else minimum..maximum.
KEX_API int kex_temp_to_image(const unsigned char* tmpl, unsigned char* out, int* out_width, int* out_height,
                              float* w_mm, float* h_mm, int reserved, int mode, int contrast);

// Template header fields.
KEX_API int kex_set_template_ID(unsigned char* tmpl, int value);
KEX_API int kex_get_template_ID(const unsigned char* tmpl, int* value);
KEX_API int kex_set_template_EID(unsigned char* tmpl, int value);
KEX_API int kex_get_template_EID(const unsigned char* tmpl, int* value);
KEX_API int kex_set_template_PASSWORD(unsigned char* tmpl, int value);
KEX_API int kex_get_template_PASSWORD(const unsigned char* tmpl, int* value);
KEX_API int kex_get_template_SENSOR(const unsigned char* tmpl, int* value);
KEX_API int kex_get_template_TYPE(const unsigned char* tmpl, int* value);
// name: at most 15 characters are stored; the getter's buffer needs 16 bytes.
KEX_API int kex_set_template_NAME(unsigned char* tmpl, const char* name);
KEX_API int kex_get_template_NAME(const unsigned char* tmpl, char* name);
KEX_API int kex_set_template_FINGER(unsigned char* tmpl, int value);
KEX_API int kex_get_template_FINGER(const unsigned char* tmpl, int* value);
KEX_API int kex_set_template_ADMINLEVEL(unsigned char* tmpl, int value);
KEX_API int kex_get_template_ADMINLEVEL(const unsigned char* tmpl, int* value);
KEX_API int kex_set_template_SCHEDULE(unsigned char* tmpl, int value);
KEX_API int kex_get_template_SCHEDULE(const unsigned char* tmpl, int* value);
KEX_API int kex_set_template_SECURITY(unsigned char* tmpl, int value);
KEX_API int kex_get_template_SECURITY(const unsigned char* tmpl, int* value);

#ifdef __cplusplus
}
#endif

#endif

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

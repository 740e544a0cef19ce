// The display font of the card and the result pictures: the private font file
// "ARIALUNI.TTF" of the program folder when it loads, else "Arial Unicode MS", else "Arial"
// (where "Arial Unicode MS" is not installed, it stands for the face "Arial" resolves to).
#pragma once

#include <QFont>
#include <QString>

namespace tessa {

class CUlixFont : public QFont {
public:
    CUlixFont();
    virtual ~CUlixFont();
    CUlixFont(const CUlixFont&) = delete;
    CUlixFont& operator=(const CUlixFont&) = delete;

    // Height in the units of a LOGFONT: negative is the character (em) height in
    // pixels, positive the cell height (ascent + descent).
    void SetHeight(int height);
    int Height() const { return m_height; }

    // The family read from the private font file; empty when it did not load.
    static QString PrivateFamily();
    // Number of live CUlixFont objects (the file is added once for all of them).
    static int UserCount();

private:
    int m_height = -1;
    bool m_hasFont = false;
};

}  // namespace tessa

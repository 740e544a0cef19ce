// The card's ten finger images (finger 0 to 9; 0 to 4 the "l" hand), which the scan
// dialog and the analysis dialog read and replace in place. The card implements it;
// tests use a plain set.
#pragma once

#include "image/DibImage.h"

namespace tessa {

class CFingerImages {
public:
    virtual ~CFingerImages() = default;
    // Finger image i (0 to 9); never null for i in range. Not owned by the caller.
    virtual CDibImage* GetFingerImage(int finger) = 0;
    // Releases finger image i and everything shown from it (display and map images),
    // before an owner replaces the finger's image.
    virtual void ClearFingerImages(int finger) = 0;
};

// Ten images and nothing shown from them: for tests and for openers without a card.
class CPlainFingerImages : public CFingerImages {
public:
    CDibImage* GetFingerImage(int finger) override
    {
        return finger >= 0 && finger < 10 ? &images[finger] : nullptr;
    }
    void ClearFingerImages(int finger) override
    {
        if (finger >= 0 && finger < 10)
            images[finger].Destroy();
    }
    CDibImage images[10];
};

}  // namespace tessa

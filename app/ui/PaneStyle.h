// The look of the main window's panes: a sunken frame on a white ground.
#pragma once

#include <QFrame>
#include <QPalette>

namespace tessa {

// Size each pane is created with.
inline constexpr int kPaneWidth = 330;
inline constexpr int kPaneHeight = 100;

inline void StylePane(QFrame& pane)
{
    pane.setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    QPalette palette = pane.palette();
    palette.setColor(QPalette::Window, Qt::white);
    pane.setPalette(palette);
    pane.setAutoFillBackground(true);
    pane.resize(kPaneWidth, kPaneHeight);
}

}  // namespace tessa

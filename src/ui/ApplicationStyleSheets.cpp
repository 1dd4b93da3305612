// SPDX-License-Identifier: MIT
#include "ui/ApplicationStyleSheets.h"

// The dark sheet: rounded, translucent menus (alpha 235 of 255) with rounded items, and its own
// colour for disabled items.
QString ApplicationStyleSheets::dark()
{
    return QStringLiteral(R"(
QToolTip { background-color: #1a1a1c; color: #a0a0a5; border: 1px solid #2a2a2e; border-radius: 2px; padding: 6px 10px; font-family: 'Segoe UI', 'Inter'; font-size: 12px; }
QMenu { background-color: rgba(20, 20, 25, 235); border: 1px solid rgba(255, 255, 255, 15); padding: 5px; color: #d1d1d6; font-family: 'Segoe UI', sans-serif; border-radius: 8px; menu-scrollable: 1; }
QMenu::item { padding: 8px 32px 8px 16px; border-radius: 6px; margin: 1px 4px; font-size: 13px; }
QMenu::item:selected { background-color: rgba(255, 255, 255, 20); color: #ffffff; }
QMenu::item:disabled { color: #4a4a4e; }
QMenu::separator { height: 1px; background: rgba(255, 255, 255, 10); margin: 4px 8px; }
)");
}

// The light sheet sets no rule for disabled menu items, so they keep the colour the widget style
// gives them.
QString ApplicationStyleSheets::light()
{
    return QStringLiteral(R"(
QToolTip { background-color: #ffffff; color: #2c2c2e; border: 1px solid #d1d1d6; padding: 5px 8px; font-size: 12px; }
QMenu { background-color: #f2f2f7; border: 1px solid #d1d1d6; padding: 5px; color: #1c1c1e; font-family: 'Segoe UI', system-ui; menu-scrollable: 1; }
QMenu::item { padding: 6px 30px 6px 15px; border-radius: 4px; margin: 1px 3px; font-size: 13px; }
QMenu::item:selected { background-color: rgba(0, 122, 255, 0.1); color: #007aff; }
QMenu::separator { height: 1px; background: #d1d1d6; margin: 4px 8px; }
)");
}

// The glass addition restates only QMenu's background, border, colour and radius and the selected
// item. Because it comes after the base sheet and uses the same selectors, these rules override
// dark or light, while the padding and fonts of the base sheet stay.
QString ApplicationStyleSheets::glassAddition()
{
    return QStringLiteral(R"(
QMenu { background-color: rgba(20, 20, 25, 220); border: 1px solid rgba(255,255,255,15); color: #e1e1e6; border-radius: 12px; }
QMenu::item:selected { background-color: rgba(255, 255, 255, 25); color: #fff; border-radius: 8px; }
)");
}

// Builds a new string from the fixed parts on every call, so applying it again replaces the sheet
// rather than appending to it; compose(false, true) is the light sheet followed by the glass
// addition.
QString ApplicationStyleSheets::compose(bool dark, bool glass)
{
    QString sheet = dark ? ApplicationStyleSheets::dark() : light();
    if (glass)
        sheet += glassAddition();
    return sheet;
}

// A type selector on the window's class, with a transparent background, so that the glass effect
// shows through the window itself.
QString ApplicationStyleSheets::glassWindow()
{
    return QStringLiteral("MainWindow { background: transparent; border: none; }");
}

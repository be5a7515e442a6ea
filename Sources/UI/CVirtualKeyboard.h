#pragma once

namespace zel {

class CAttrMap;
class CError;
class CObject;
class CString;
class CView;

// The on-screen keyboard as the edit fields use it (the text view and the editable readout):
// whether the user wants it, opening one per window, and its keys typed through the field's own
// "key-press" so that the keyboard and the physical keys share one path. Main thread only.
class CVirtualKeyboard {
public:
    // A field that allows the keyboard shows it when the global setting is on.
    static bool isWanted(CObject* field, bool allowed);
    // Opens the keyboard popup of that tag below the field, closing the window's last one
    // first, and records it as the window's "last-virtual-keyboard".
    static CError* open(CView* field, const CString& tag);
    // A key of the keyboard ("key", "caps-button"): "OK", "Cancel", "Bkspace" and "Tab" as those
    // keys, "CAPS" toggles the caps button and types nothing, any other text its first
    // character, A to Z in small letters unless caps is on.
    static CError* press(CView* field, CAttrMap* params);
};

} // namespace zel

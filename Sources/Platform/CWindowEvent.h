#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zel {

// A named input or window event with its parameters, as the platform window hands it upward:
// flags and codes as integers, positions as numbers, dropped file names as texts. The window
// object above turns it into the parameter set of its own event of the same name.
//
// Names: "paint" ("x", "y", "width", "height": the rectangle to redraw, in points of the
// window's content); "mouse-button", "mouse-xbutton" ("button", "is-button-down",
// "is-double-click", and "xbutton" for the latter), "mouse-move", "mouse-wheel" ("delta" +1 or
// -1), all with "is-button-l", "is-button-r", "is-alt", "is-ctrl", "is-shift" and "x", "y" (the
// pointer on the screen, in points); "mouse-exit"; "key-press" ("is-alt", "is-ctrl",
// "is-shift", "keycode"); "drop-files" ("0" .. "n-1" the paths, "count", "x", "y");
// "close-window" (the platform closed the window: the host destroyed its parent, or the window
// manager asked); "focus-lost" (the keyboard focus the window had asked for went elsewhere);
// "update-pixel-size" (the backing scale changed).
class CWindowEvent {
public:
    enum class Kind : uint8_t { integer, number, text };

    struct Param {
        std::string name;
        Kind kind = Kind::integer;
        int64_t integer = 0;
        double number = 0.0;
        std::string text;
    };

    CWindowEvent() = default;
    explicit CWindowEvent(std::string eventName) : name(std::move(eventName)) {}

    const std::string& getName() const noexcept { return name; }
    const std::vector<Param>& getParams() const noexcept { return params; }

    // Setting a name again replaces its value.
    void setInteger(const std::string& key, int64_t value) { slot(key, Kind::integer).integer = value; }
    void setNumber(const std::string& key, double value) { slot(key, Kind::number).number = value; }
    void setText(const std::string& key, std::string value) { slot(key, Kind::text).text = std::move(value); }

    // Null when the event has no parameter of that name.
    const Param* find(const std::string& key) const noexcept
    {
        for (const Param& p : params)
            if (p.name == key)
                return &p;
        return nullptr;
    }
    // The integer (or the number, truncated) of key; fallback when absent or a text.
    int64_t getInteger(const std::string& key, int64_t fallback = 0) const noexcept
    {
        const Param* p = find(key);
        if (p == nullptr || p->kind == Kind::text)
            return fallback;
        return p->kind == Kind::integer ? p->integer : int64_t(p->number);
    }
    double getNumber(const std::string& key, double fallback = 0.0) const noexcept
    {
        const Param* p = find(key);
        if (p == nullptr || p->kind == Kind::text)
            return fallback;
        return p->kind == Kind::number ? p->number : double(p->integer);
    }

private:
    Param& slot(const std::string& key, Kind kind)
    {
        for (Param& p : params) {
            if (p.name == key) {
                p.kind = kind;
                return p;
            }
        }
        params.push_back(Param{key, kind, 0, 0.0, std::string()});
        return params.back();
    }

    std::string name;
    std::vector<Param> params;
};

} // namespace zel

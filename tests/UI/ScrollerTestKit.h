/*
 * Builds the node descriptions of a scroller bar and its frame, shared by the bar tests. Nothing
 * is created here: a test puts the nodes into a tree, usually barNode() inside frameNode(), and
 * the tree's builder makes the objects.
 */
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "support/CViewTreeKit.h"

namespace zel::test {

// A vertical bar 400 units long with the document's scroll settings and its scroll timer.
inline CViewNode barNode(std::vector<std::pair<std::string, std::string>> more = {})
{
    // Tests depend on these numbers: page steps on the frame size 0.9, repeats on 8 per second
    // after a hold of 0.2 s.
    std::vector<std::pair<std::string, std::string>> attrs{{"placement", "top"},
                                                           {"height", "400"},
                                                           {"is-vertical", "true"},
                                                           {"scroll-fast-fps", "8"},
                                                           {"scroll-frame-size", "0.9"},
                                                           {"scroll-hold-time", "0.2"},
                                                           {"scroll-screens-per-second", "4"},
                                                           {"scroll-step-size", "0.1"},
                                                           {"scroll-timer", ".scroll-timer"}};
    // Additions go last and replace nothing, so a key such as "height" can occur twice, the
    // default first.
    attrs.insert(attrs.end(), more.begin(), more.end());
    return {"ui:scroller-bar", "bar", std::move(attrs), {{"ui:update-timer", "scroll-timer", {{"fps", "50"}}, {}}}};
}

// Its scroller frame "frame" beside the scrolled view, with the state "shown" the bar sets.
inline CViewNode frameNode(CViewNode bar, const char* scrolled = "main.content")
{
    // "scrolled-view" is a path from the root, so the scrolled view must carry the name given
    // here.
    return {"ui:view",
            "frame",
            {{"placement", "left"}, {"width", "20"}, {"scrolled-view", scrolled}, {"morph-duration", "0.5"}},
            {{"ui:view-state",
              "state-shown",
              {{"state-name", "shown"},
               {"state-attrs", "color-state"},
               {"color-state", "Shown"},
               {"morph-duration", "0.5"}},
              {}},
             std::move(bar)}};
}

} // namespace zel::test

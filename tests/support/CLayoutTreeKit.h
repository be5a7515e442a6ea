#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "UI/CViewArea.h"
#include "support/CRecordingViewAreaHandler.h"

namespace zel::test {

// A generated editor-like layout tree: a 1600 x 1200 root, every area with up to seven
// children placed top, left, inline (with row breaks), right, bottom or overlay, with fixed,
// full, balanced and compact sizes and a few borders; leaves carry a compact size of their own.
// The same count always gives the same tree.
class CLayoutTree {
public:
    explicit CLayoutTree(int32_t count)
    {
        add(nullptr, 0);
        root()->setWidth(1600);
        root()->setHeight(1200);
        size_t next = 0;
        uint32_t seed = 12345;
        while (int32_t(areas.size()) < count && next < areas.size()) {
            CViewArea* parent = areas[next++];
            seed = seed * 1103515245u + 12345u;
            const int32_t n = 2 + int32_t((seed >> 16) % 6);
            for (int32_t k = 0; k < n && int32_t(areas.size()) < count; ++k)
                shape(add(parent, k), k);
        }
        for (CViewArea* a : areas) {
            if (a->getChildren().getCount() == 0 && a != root()) {
                a->setCompactWidth(24);
                a->setCompactHeight(12);
            }
        }
    }

    ~CLayoutTree()
    {
        for (size_t i = areas.size(); i-- > 0;)
            delete areas[i];
    }

    CLayoutTree(const CLayoutTree&) = delete;
    CLayoutTree& operator=(const CLayoutTree&) = delete;

    CViewArea* root() const { return areas[0]; }

    // A leaf somewhere in the middle whose width is a fixed size.
    CViewArea* fixedWidthLeaf() const
    {
        for (size_t i = areas.size() / 2; i < areas.size(); ++i)
            if (areas[i]->getChildren().getCount() == 0 && areas[i]->getWidthMode() == CViewArea::ModeFixed)
                return areas[i];
        return nullptr;
    }

    void clearReports()
    {
        for (auto& h : handlers)
            h->reports.clear();
    }

    int32_t reportCount() const
    {
        int32_t n = 0;
        for (auto& h : handlers)
            n += int32_t(h->reports.size());
        return n;
    }

    std::vector<std::unique_ptr<CRecordingViewAreaHandler>> handlers;
    std::vector<CViewArea*> areas;

private:
    CViewArea* add(CViewArea* parent, int32_t k)
    {
        handlers.push_back(std::make_unique<CRecordingViewAreaHandler>());
        areas.push_back(new CViewArea(handlers.back().get(), parent, false));
        (void)k;
        return areas.back();
    }

    static void shape(CViewArea* a, int32_t k)
    {
        switch (k % 7) {
        case 0:
            a->setPlacement(CViewArea::PlacementTop);
            a->setHeight(20 + k);
            a->setWidthFull();
            a->setInnerBorderLeft(2);
            break;
        case 1:
            a->setPlacement(CViewArea::PlacementLeft);
            a->setWidth(30 + k);
            a->setHeightFull();
            a->setOuterBorderRight(1);
            break;
        case 2:
        case 3:
            a->setPlacement(CViewArea::PlacementInline);
            a->setWidth(40);
            a->setHeight(16 + k);
            a->setNewInlineRow(k % 3 == 0);
            a->setAlignmentV(k % 2 == 0 ? 1 : 0);
            break;
        case 4:
            a->setPlacement(CViewArea::PlacementRight);
            a->setWidthCompact();
            a->setHeightFull();
            break;
        case 5:
            a->setPlacement(CViewArea::PlacementBottom);
            a->setWidthBalanced();
            a->setHeightCompact();
            break;
        default:
            a->setPlacement(CViewArea::PlacementOverlay);
            a->setWidthFraction(0.5);
            a->setHeightFraction(0.25);
            a->setSpreadLeft(2);
            break;
        }
    }
};

} // namespace zel::test

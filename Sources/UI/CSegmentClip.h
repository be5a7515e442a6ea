#pragma once

namespace zel {

// Cohen-Sutherland clipping of a segment to a rectangle of doubles: while an end is outside, the
// first end that is (else the second) moves onto the edge of its first outcode bit, tested in the
// order left, right, top, bottom.
class CSegmentClip {
public:
    CSegmentClip(double left, double top, double right, double bottom) noexcept
        : left(left), top(top), right(right), bottom(bottom)
    {
    }

    // False when the segment lies wholly outside; otherwise the ends are moved inside.
    bool clip(double& ax, double& ay, double& bx, double& by) const noexcept
    {
        int ca = code(ax, ay);
        int cb = code(bx, by);
        for (;;) {
            if ((ca | cb) == 0)
                return true;
            if ((ca & cb) != 0)
                return false;
            const bool first = ca != 0;
            const int c = first ? ca : cb;
            double& x = first ? ax : bx;
            double& y = first ? ay : by;
            const double ox = first ? bx : ax;
            const double oy = first ? by : ay;
            double nx, ny;
            if (c & 8) {
                ny = y + (oy - y) * (left - x) / (ox - x);
                nx = left;
            } else if (c & 4) {
                ny = y + (oy - y) * (right - x) / (ox - x);
                nx = right;
            } else if (c & 2) {
                nx = x + (ox - x) * (top - y) / (oy - y);
                ny = top;
            } else {
                nx = x + (ox - x) * (bottom - y) / (oy - y);
                ny = bottom;
            }
            x = nx;
            y = ny;
            if (first)
                ca = code(x, y);
            else
                cb = code(x, y);
        }
    }

private:
    int code(double x, double y) const noexcept
    {
        int c = 0;
        if (x < left)
            c |= 8;
        else if (x > right)
            c |= 4;
        if (y < top)
            c |= 2;
        else if (y > bottom)
            c |= 1;
        return c;
    }

    double left, top, right, bottom;
};

} // namespace zel

/*
 * Builds one line of text from an area's two rectangles and prints it to the console, or does
 * nothing while debugLayout is 0. The line grows through the helpers: appendRect frames four
 * numbers, and appendNumber rounds each to hundredths. The handler's own state is only read, and
 * the result is null on either path.
 */
#include "UI/CViewAreaUpdateHandler.h"

#include <cmath>

#include "Core/CConsole.h"
#include "Core/CError.h"

namespace zel {

namespace {

void appendNumber(CString& text, double v)
{
    // Halves round away from zero on both sides: 0.125 becomes 13 hundredths and -0.125 becomes
    // -13.
    const double hundredths = v >= 0.0 ? std::floor(v * 100.0 + 0.5) : -std::floor(0.5 - v * 100.0);
    // Beyond what an i64 holds the text would mean nothing anyway.
    const int64_t n = std::isfinite(hundredths) && std::fabs(hundredths) < 9.2e18 ? int64_t(hundredths) : 0;
    text = CString::concat(text, formatFixedPoint(n, 2));
}

void appendRect(CString& text, const double* r)
{
    text = CString::concat(text, "(");
    appendNumber(text, r[0]);
    text = CString::concat(text, " ");
    appendNumber(text, r[1]);
    text = CString::concat(text, "; ");
    appendNumber(text, r[2]);
    text = CString::concat(text, " x ");
    appendNumber(text, r[3]);
    text = CString::concat(text, ")");
}

} // namespace

CError* CViewAreaUpdateHandler::handleViewAreaUpdate(const double* total, const double* clip)
{
    if (debugLayout == 0)
        return nullptr;
    CString line("handleViewAreaUpdate \"");
    CString name;
    name.assignNarrowed(areaName);
    line = CString::concat(line, name);
    line = CString::concat(line, "\" Total=");
    appendRect(line, total);
    line = CString::concat(line, " Clip=");
    bool same = true;
    // The tolerance grows with the values, and the strict comparison lets two zeros count as
    // equal.
    for (int i = 0; i < 4; ++i)
        if (std::fabs(total[i] - clip[i]) > (std::fabs(total[i]) + std::fabs(clip[i])) * 2.2204461e-16)
            same = false;
    if (same)
        line = CString::concat(line, "no");
    else
        appendRect(line, clip);
    consolePrint(line.narrowChars(), true);
    return nullptr;
}

} // namespace zel

// The window part of CAudioWrapper: the editor's scale and size, kept in a parameter.
#include <algorithm>
#include <cmath>

#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamLock.h"
#include "Audio/CAudioParamStorage.h"
#include "Audio/CAudioParamUpdate.h"
#include "Audio/CAudioWrapper.h"
#include "Core/AppDataString.h"
#include "Core/Application/CAppGlobals.h"
#include "Core/CObject.h"

namespace zel {

namespace {

// Width and height in unscaled units: elements 0 and 1 of group 0, 400 x 300 without a live
// parameter.
void readWindowSize(CAudioParam* param, double& width, double& height)
{
    // The defaults go in before any check, so each early return below leaves the caller with 400 x
    // 300.
    width = 400.0;
    height = 300.0;
    if (param == nullptr)
        return;
    CAudioParamLock lock;
    // The lock is taken before the values are fetched and stays in scope over both reads, so width
    // and height are read under one lock.
    lock.acquire(param, nullptr);
    const CAudioParamStorage& values = param->getValues();
    if (param->getInfo() == nullptr || !values.isFormatValid())
        return;
    width = CAudioParam::readValue(values, 0, 0, 0);
    height = CAudioParam::readValue(values, 0, 1, 0);
}

// Rounds to the nearest pixel, halves away from zero: 333 units at a scale of 1.5 are 499.5 and
// become 500.
int32_t scaled(double units, double scale)
{
    return int32_t(std::lround(units * scale));
}

} // namespace

double CAudioWrapper::getUIScale()
{
    bool ok = false;
    const double scale =
        loadAppDataString(CAppGlobals::getAppDataLocal(), CString("ui-scale"), CString("1.0")).toDouble(&ok);
    // The setting is a file of the user's: 0 would make a 0 x 0 editor and a huge value overflow
    // its size in pixels. The scale selector offers 0.8 to 1.75.
    return ok && std::isfinite(scale) && scale >= 0.5 && scale <= 4.0 ? scale : 1.0;
}

void CAudioWrapper::updateWindowSize()
{
    // Set first, because getMinWindowSize scales with the member and its result must be in the
    // same pixels as the editor size.
    uiScale = getUIScale();
    double width = 0.0;
    double height = 0.0;
    readWindowSize(mainWindowSizeParam, width, height);
    editorWidth = scaled(width, uiScale);
    editorHeight = scaled(height, uiScale);
    int32_t minWidth = 0;
    int32_t minHeight = 0;
    if (getMinWindowSize(minWidth, minHeight)) {
        editorWidth = std::max(editorWidth, minWidth);
        editorHeight = std::max(editorHeight, minHeight);
    }
}

// Works with the uiScale that updateWindowSize stored, without loading the setting again.
void CAudioWrapper::onWindowSizeParamChanged()
{
    if (!useWindowResizing)
        return;
    double width = 0.0;
    double height = 0.0;
    readWindowSize(mainWindowSizeParam, width, height);
    int32_t w = scaled(width, uiScale);
    int32_t h = scaled(height, uiScale);
    int32_t minWidth = 0;
    int32_t minHeight = 0;
    if (getMinWindowSize(minWidth, minHeight)) {
        w = std::max(w, minWidth);
        h = std::max(h, minHeight);
    }
    // Compared after the minimum is applied: a change between two sizes that both end at the
    // minimum asks for no resize.
    if (w == editorWidth && h == editorHeight)
        return;
    editorWidth = w;
    editorHeight = h;
    // Until this flag is set, the new size is only recorded.
    if (initialised.load(std::memory_order_acquire))
        requestEditorResize(w, h);
}

// The inverse of the scaling above: 500 x 375 pixels at a scale of 1.25 are stored as 400 x 300
// units.
void CAudioWrapper::storeWindowSize(int32_t width, int32_t height)
{
    if (!useWindowResizing || mainWindowSizeParam == nullptr || uiScale <= 0.0)
        return;
    CAudioParamLock lock;
    lock.acquire(mainWindowSizeParam, nullptr);
    const CAudioParamStorage& values = mainWindowSizeParam->getValues();
    if (mainWindowSizeParam->getInfo() == nullptr || !values.isFormatValid()
        || values.getDataType() != CAudioParamStorage::dataFloat)
        return;
    const double size[2] = {double(std::lround(width / uiScale)), double(std::lround(height / uiScale))};
    // Width and height go in one update, made while the lock taken above is still held.
    mainWindowSizeParam->applyUpdate(CAudioParam::recordOf(values, 0, 0, 2, false, getSender(), size), &lock,
                                     CAudioParamUpdateContext{});
}

// On false the outputs are left untouched. Both attributes must be at least 1, so one alone sets
// no minimum; 200 x 150 units at a scale of 1.5 give 300 x 225 pixels.
bool CAudioWrapper::getMinWindowSize(int32_t& width, int32_t& height)
{
    if (project == nullptr)
        return false;
    const int32_t w = project->getAttrInt("min-window-width");
    const int32_t h = project->getAttrInt("min-window-height");
    if (w < 1 || h < 1)
        return false;
    width = scaled(w, uiScale);
    height = scaled(h, uiScale);
    return true;
}

} // namespace zel

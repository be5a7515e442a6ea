/*
 * Gives a meter its default answers and notification handlers, and connects it to its listeners.
 * The handlers do nothing and the queries return fixed values or a stored field, so a meter
 * overrides just what it needs. initOwner does the setup in order: combine modes first, then the
 * optional routing lists, then the listener children, each attached with its index.
 */
#include "UI/CLevelMeterListenerOwner.h"

#include "Core/CError.h"
#include "Core/CObject.h"
#include "UI/CLevelMeterListener.h"
#include "UI/CValueList.h"

namespace zel {

CLevelMeterListenerOwner::~CLevelMeterListenerOwner() = default;

CError* CLevelMeterListenerOwner::updateSummary()
{
    return nullptr;
}

void CLevelMeterListenerOwner::onBandValues(int32_t, int32_t, double) {}

void CLevelMeterListenerOwner::onChannelValues(int32_t, int32_t, double) {}

void CLevelMeterListenerOwner::onRawValues(int32_t, int32_t, double, double, double) {}

bool CLevelMeterListenerOwner::isInverted()
{
    return false;
}

bool CLevelMeterListenerOwner::isMultibandDisplay()
{
    return false;
}

bool CLevelMeterListenerOwner::isRawData()
{
    return false;
}

bool CLevelMeterListenerOwner::acceptsOtherGroups()
{
    return acceptsOtherGroupsField;
}

bool CLevelMeterListenerOwner::isZeroBase()
{
    return false;
}

void CLevelMeterListenerOwner::onChannelCountChanged(int32_t) {}

void CLevelMeterListenerOwner::onGroupsChanged() {}

bool CLevelMeterListenerOwner::parseComboMode(const CString& text, uint32_t& out)
{
    // The position in this table is the ComboMode value, so the order must match the enum: "min"
    // is found at 2, which is kComboMin. Unknown text leaves out unchanged.
    static const char* const names[] = {"sum", "max", "min", "avg", "rms"};
    for (uint32_t i = 0; i < 5; ++i) {
        if (text == names[i]) {
            out = i;
            return true;
        }
    }
    return false;
}

CError* CLevelMeterListenerOwner::initOwner(CObject* ownerView)
{
    const CString& context = ownerView->getFullName();
    if (!parseComboMode(ownerView->getAttrString("combo-mode"), comboMode))
        return ZEL_ADD_ERROR(nullptr, context, "@zelstr_CLevelMeterBase_init_InvalidComboMode Invalid combo mode.");
    if (!parseComboMode(ownerView->getAttrString("combo-mode-peak"), peakComboMode))
        return ZEL_ADD_ERROR(nullptr, context,
                             "@zelstr_CLevelMeterBase_init_InvalidComboModePeak Invalid peak combo mode.");
    // Both stay null without channel routing, which attach accepts.
    CValueList* channels = nullptr;
    CValueList* labels = nullptr;
    if (ownerView->getAttrBool("use-channel-routing")) {
        if (CError* e = ownerView->findObjectByAttr(channels, CString("audio-channels-list"), false))
            return ZEL_ADD_ERROR(e, context, CString::emptyString);
        if (CError* e = ownerView->findObjectByAttr(labels, CString("audio-in-channel-labels"), false))
            return ZEL_ADD_ERROR(e, context, CString::emptyString);
    }
    // Emptied first so that a repeated call does not collect the same children twice.
    listeners.clear();
    for (CObject* child : ownerView->children) {
        auto* listener = dynamic_cast<CLevelMeterListener*>(child);
        if (listener == nullptr)
            continue;
        listeners.add(listener);
        // The listener is already in the array, so count minus one is its own position. Other
        // children use up no index: a label followed by two listeners gives 0 and 1.
        listener->attach(listeners.getCount() - 1, channels, labels);
    }
    return nullptr;
}

} // namespace zel

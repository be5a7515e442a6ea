/*
 * Holds the settings and the summary of a level meter view whose measurements come from its
 * listeners. init reads the attributes, initChilds insists on at least one listener and passes on
 * the first band or channel count, and updateSummary then merges the channels into one peak and
 * one level and publishes both as text. Freeze and group-change events reach every listener as a
 * pause or a release. Listeners look back at this object for each record, so fields such as
 * acceptedSingleBand and comboMode take effect with the next one.
 */
#include "UI/CLevelMeterBase.h"

#include <cmath>

#include "Core/CAttrMap.h"
#include "Core/CError.h"
#include "Core/Numeric.h"
#include "UI/CDoubleFormat.h"
#include "UI/CLevelMeterListener.h"
#include "UI/CParamGroupSelector.h"
#include "UI/CUIParam.h"
#include "UI/CValueList.h"

namespace zel {

CLevelMeterBase::CLevelMeterBase() = default;

CLevelMeterBase::~CLevelMeterBase() = default;

void CLevelMeterBase::declareAttributes(CClassDescriptor* descriptor)
{
    CView::declareAttributes(descriptor);
    static const CSchemaEntry schema[] = {
        ZEL_ATTR(CLevelMeterBase, "accept-single-band", attrAcceptSingleBand),
        ZEL_EVENT_PARAMS(CLevelMeterBase, "freeze", onFreeze),
        ZEL_EVENT(CLevelMeterBase, "group-change", onGroupChange),
    };
    descriptor->declare(schema);
}

CError* CLevelMeterBase::init()
{
    if (CError* e = CView::init())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    groupSelector.init(this, CString::emptyString, CString::emptyString, nullptr, CString("group-selector"));
    groupSelector.setRequired(true);
    groupSelector.listen(CString("group-change"), CString("group-change"));
    acceptedSingleBand = getAttrInt("accept-single-band");
    alwaysShowAllChannels = getAttrBool("is-always-show-all-channels");
    exportPeaks = getAttrBool("is-export-peaks");
    inverted = getAttrBool("is-inverted");
    multibandDisplay = getAttrBool("is-multiband-display");
    rawData = getAttrBool("is-raw-data");
    surroundCombo = getAttrBool("is-surround-combo");
    zeroBase = getAttrBool("is-zerobase");
    outFormat = getAttrString("out-format");
    // Forgets texts printed with an earlier out-format, since printValue compares only the values.
    printedPeak = CPrintedValue{};
    printedLevel = CPrintedValue{};
    // formatValue prints through outFormat without a check of its own, so a bad format has to stop
    // here.
    if (!CDoubleFormat::isValid(outFormat))
        return ZEL_ADD_ERROR(nullptr, getFullName(),
                             "@zelstr_CLevelMeterBase_init_InvalidFormat Attribute '%1' is not a number format with "
                             "one floating-point conversion: '%2'",
                             CString("out-format"), outFormat);
    // Only the starting value; onHandleUIParam may change it later unless alwaysShowAllChannels is
    // on.
    acceptsOtherGroupsField = alwaysShowAllChannels;
    outValueList.init(this, CString::emptyString, CString::emptyString, nullptr, CString("out-value-list"));
    return nullptr;
}

CError* CLevelMeterBase::initChilds()
{
    if (CError* e = CView::initChilds())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    if (CError* e = initOwner(this))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    if (getAttrBool("use-channel-routing")) {
        if (CError* e = findObjectByAttr(channelNames, CString("audio-channels-names"), false))
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    }
    // The summary and the value list are built from listeners[0], so a meter without one would
    // have no source of values.
    if (listeners.isEmpty())
        return ZEL_ADD_ERROR(nullptr, getFullName(),
                             "@zelstr_CLevelMeterBase_init_NoListeners At least one listener object is required.");
    if (bandCountParam != nullptr) {
        // onRegisterUIParam has noted the parameter; this call hands its present count to the
        // listeners without waiting for a change. The two zeros are ignored by the handler.
        if (CError* e = onHandleUIParam(bandCountParam, 0, 0))
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    }
    updateThresholds();
    // A meter repaints at the render rate. As a static view it would sit in its sectors' cache
    // of leading static layers and throw that cache away at every tick, so that each tick drew
    // every view of those sectors again; kept out of the cache, a tick restores the layers below
    // it from the cache and draws only its own rectangle. Set after the children were made, so
    // that neither its z order nor theirs moves.
    if (!getAttrBool("is-force-non-dynamic"))
        isDynamic = 1;
    return nullptr;
}

void CLevelMeterBase::detachFromParent()
{
    // This method returns nothing, so a failure is printed and released instead of being passed
    // on.
    if (CObject* source = freezeSource.resolve())
        printAndRelease(source->setAttrInt(CString("is-active"), 0, true));
    CView::detachFromParent();
}

// --- owner notifications --------------------------------------------------------------------

bool CLevelMeterBase::isInverted()
{
    return inverted;
}

bool CLevelMeterBase::isMultibandDisplay()
{
    return multibandDisplay;
}

bool CLevelMeterBase::isRawData()
{
    return rawData;
}

bool CLevelMeterBase::isZeroBase()
{
    return zeroBase;
}

void CLevelMeterBase::onGroupsChanged()
{
    updateThresholds();
}

void CLevelMeterBase::updateThresholds() {}

// --- UI parameters --------------------------------------------------------------------------

void CLevelMeterBase::onRegisterUIParam(CUIParam* param)
{
    // Other names are ignored, and if a name is registered twice the later parameter replaces the
    // earlier.
    const CString name = param->getShortName();
    if (name == "ui-param-corr-freqs")
        bandCountParam = param;
    else if (name == "ui-param-show-all-channels")
        showAllChannelsParam = param;
}

CError* CLevelMeterBase::onHandleUIParam(CUIParam* param, int32_t, int32_t)
{
    if (param == nullptr)
        return nullptr;
    if (param == bandCountParam) {
        const int32_t n = param->getElementCount(-1);
        for (CLevelMeterListener* listener : listeners) {
            // One number, read in two ways: a multiband display takes it as the band count and
            // locks it, so that records do not add further bands; any other display takes it as
            // the channel count.
            if (multibandDisplay)
                listener->setBandCount(n, true);
            else
                listener->setChannelCount(n);
        }
    } else if (param == showAllChannelsParam && !alwaysShowAllChannels) {
        // A switch kept as a number: 0.5 and above counts as on. With alwaysShowAllChannels the
        // branch is skipped, so the parameter cannot turn the other groups off.
        acceptsOtherGroupsField = param->getPlainValues(0, -1)[0] >= 0.5;
    }
    return nullptr;
}

// --- summary --------------------------------------------------------------------------------

CString CLevelMeterBase::formatValue(double value) const
{
    // The limit itself is still printed as a number; a negative infinity falls below it and gets
    // the text too.
    if (value < -222.1)
        return CString("-inf");
    CString text = CDoubleFormat::print(outFormat, value, 31);
    if (text.length() > 1 && text.charAt(0) == '-') {
        // The sign goes only if every character after it is a zero or a point: with one decimal,
        // -0.04 prints as "-0.0" and becomes "0.0", while "-0.1" stops the loop at the 1 and keeps
        // its sign.
        bool zero = true;
        for (int32_t i = 1; i < text.length() && zero; ++i)
            zero = text.charAt(i) == '0' || text.charAt(i) == '.';
        if (zero)
            text = text.mid(1);
    }
    return text;
}

CError* CLevelMeterBase::updateOutValueList()
{
    CValueList* list = outValueList.resolve();
    if (list == nullptr || listeners.isEmpty())
        return nullptr;
    CLevelMeterListener* first = listeners[0];
    const CArray<int32_t>& groups = first->getGroupOfChannel();
    CPtrArray<CString> texts;
    const int32_t count = first->getChannelCount();
    for (int32_t c = 0; c < count; ++c) {
        double db = 0.0;
        if (first->getChannelDb(c, exportPeaks, db)) {
            texts.add(formatValue(db));
            continue;
        }
        // A channel without data borrows the value of the first other channel in its group that
        // has some. With groups 0, 0, 1, 1 and data on channels 0 and 2, channel 1 shows the value
        // of channel 0 and channel 3 that of channel 2. If there is no such channel the text stays
        // empty.
        CString text;
        if (c < groups.getCount()) {
            for (int32_t other = 0; other < count; ++other) {
                if (other == c || other >= groups.getCount() || groups[other] != groups[c])
                    continue;
                if (first->getChannelDb(other, exportPeaks, db)) {
                    text = formatValue(db);
                    break;
                }
            }
        }
        // Added even when empty, so that the position of a text in the list stays the index of its
        // channel.
        texts.add(text);
    }
    if (CError* e = list->setValues(texts))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

CError* CLevelMeterBase::updateSummary()
{
    if (CError* e = updateOutValueList())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    double peak = 0.0;
    double level = 0.0;
    if (!listeners.isEmpty()) {
        CLevelMeterListener* first = listeners[0];
        int32_t counted = 0;
        double sum = 0.0;
        for (int32_t c = 0; c < first->getChannelCount(); ++c) {
            // The weight matters only in kComboRms, where it multiplies the squared level; peaks
            // are not weighted. The "lfe" channel is left out of both results and of the count.
            double weight = 1.0;
            if (surroundCombo && channelNames != nullptr) {
                const CString& name = channelNames->getValue(c);
                if (name == "lfe")
                    continue;
                if (name == "ls" || name == "rs")
                    weight = 1.41;
            }
            double channelPeak = 0.0;
            double channelLevel = 0.0;
            if (!first->combineChannel(c, channelPeak, channelLevel))
                continue;
            // The first counted channel sets the peak, because a start of 0 would win each
            // kComboMin comparison against positive peaks.
            if (counted == 0)
                peak = channelPeak;
            else if (peakComboMode == kComboMin ? channelPeak < peak : channelPeak > peak)
                peak = channelPeak;
            // The sum is later divided by the number of channels, not by the sum of weights. In
            // kComboRms, "l" and "ls" at 0.5 give (0.25 + 0.3525) / 2 = 0.30125, whose root is
            // about 0.549. Every other mode takes the plain average of the levels here, kComboMax
            // and kComboMin included.
            sum += comboMode == kComboRms ? weight * channelLevel * channelLevel : channelLevel;
            ++counted;
        }
        if (counted > 0) {
            level = sum / double(counted);
            if (comboMode == kComboRms)
                level = std::sqrt(level);
        }
    }
    // If no channel counted, both numbers are still 0 and go through toDb like a measured 0,
    // unless the data is raw.
    summaryPeak = rawData ? peak : toDb(peak);
    summaryLevel = rawData ? level : toDb(level);
    if (CError* e = setAttr(CString("sum-peak"), printValue(printedPeak, summaryPeak), true))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    if (CError* e = setAttr(CString("sum-value"), printValue(printedLevel, summaryLevel), true))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

// isSet keeps a first value of 0.0 from matching the initial 0.0 and returning an empty text. NaN
// is not equal to itself, so it is printed each time. The result refers to the text inside printed
// and changes when that record is printed again.
const CString& CLevelMeterBase::printValue(CPrintedValue& printed, double value) const
{
    // The format is read once, at init, so equal values print equal texts.
    if (!printed.isSet || !(value == printed.value)) {
        printed.text = formatValue(value);
        printed.value = value;
        printed.isSet = true;
    }
    return printed.text;
}

// --- events ---------------------------------------------------------------------------------

CError* CLevelMeterBase::attrAcceptSingleBand(CAttrValue* value)
{
    // Listeners compare each record's band with this number, and a negative one lets all bands
    // through. Values they already hold are not cleared here.
    acceptedSingleBand = value->asInt();
    updateThresholds();
    return nullptr;
}

CError* CLevelMeterBase::onFreeze(CAttrMap* params)
{
    const CString source = params != nullptr ? params->getText(CString("source")) : CString();
    // Bound anew at each event, so that onGroupChange and detachFromParent switch off the source
    // named last.
    freezeSource.init(this, source, CString::emptyString, nullptr, CString::emptyString);
    bool ok = false;
    // Running needs a state that converts and is true; null params, a missing state or a text that
    // does not convert all pause the listeners.
    const bool state = params != nullptr && params->getText(CString("state")).toBool(false, &ok) && ok;
    for (CLevelMeterListener* listener : listeners)
        listener->setPaused(!state);
    return nullptr;
}

CError* CLevelMeterBase::onGroupChange()
{
    if (CObject* source = freezeSource.resolve()) {
        if (CError* e = source->setAttrInt(CString("is-active"), 0, true))
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    }
    // Paused listeners reset themselves on release and drop the values they held; running ones
    // ignore the call. An error from the source above returns before this point.
    for (CLevelMeterListener* listener : listeners)
        listener->setPaused(false);
    updateThresholds();
    return nullptr;
}

} // namespace zel

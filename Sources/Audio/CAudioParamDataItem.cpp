/*
 * Gives the abstract data item its virtual destructor, defined out of line.
 */
#include "Audio/CAudioParamDataItem.h"

namespace zel {

CAudioParamDataItem::~CAudioParamDataItem() = default;

} // namespace zel

// The rule about the array the library misses: its items that name no rear
// camera would come up only once the array is read, so they are named now.
#include "rules/rules.h"

namespace zelt_settings_check {

void unreadArrayItems(RuleContext& c) {
    if (c.xmlArray() == nullptr || c.libraryReadsXmlArray()) return;
    // Past the XML reader's first error its items are a guess.
    const size_t errorAt = c.xml.wellFormed ? kNoOffset : (c.xml.errorAt == kNoOffset ? 0 : c.xml.errorAt);
    for (const XmlItem& item : c.xml.items) {
        const size_t at = c.xml.elementOf(item).at;
        if (item.empty() || sharedRearCameraOf(c.text(item)) != nullptr || at >= errorAt ||
            c.libraryTakesItemAt(at))
            continue;
        c.addUnknownItem(at, c.text(item), "would ignore it even once the library reads this array");
    }
}

}  // namespace zelt_settings_check

// The rules about the file as a whole: XML that is not well-formed, the
// budget for expanded references, an encoding the check does not read.
#include <string>

#include "rules/rules.h"
#include "text/text_forms.h"

namespace zelt_settings_check {

void notWellFormed(RuleContext& c) {
    if (c.xml.wellFormed) return;
    c.add(FindingKind::NotWellFormed, c.xml.errorAt == kNoOffset ? 0 : c.xml.errorAt,
          "not well-formed XML: " + shown(c.xml.error) + "; the readings are compared only up to here");
}

void entityExpansion(RuleContext& c) {
    if (!c.xml.expansionExhausted) return;
    c.add(FindingKind::EntityExpansion,
          c.xml.expansionExhaustedAt == kNoOffset ? 0 : c.xml.expansionExhaustedAt,
          "the entity references expand to more than " + std::to_string(c.xml.expansionBudget) +
              " bytes of text (twice the file's size, at least 1 MiB), the most the check expands for one "
              "file; from this reference on nothing more is expanded, and the XML reader's texts are cut "
              "short");
}

void encodingUnsupported(RuleContext& c) {
    c.add(FindingKind::EncodingUnsupported, 0,
          "the file is encoded in " + shown(c.xml.encoding.name) +
              ", which the checker does not compare (it reads UTF-8, UTF-16 and ISO-8859); the library reads "
              "its bytes as ASCII" +
              (c.lib.found ? std::string() : " and finds no sharedCameraInfo array in them"));
}

}  // namespace zelt_settings_check

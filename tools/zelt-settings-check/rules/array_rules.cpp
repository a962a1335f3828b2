// The rules about the array: which one the library reads, whether it is one
// an XML reader reads too, where it stands, and where the library's block
// ends.
#include <set>
#include <string>
#include <vector>

#include "rules/rules.h"
#include "text/edit_distance.h"
#include "text/text_forms.h"
#include "text/xml_space.h"
#include "zelt_settingsScanner.h"

namespace zelt_settings_check {

namespace {

// Why the library does not take the XML's array `e` as its block.
std::string whyArrayNotRead(const RuleContext& c, const XmlElement& e) {
    // startTagEnd points at the '>' of a plain tag and at the '/' of an empty-element tag, so the
    // end lies one or two bytes further.
    const size_t tagEnd = e.selfClosing ? e.startTagEnd + 2 : e.startTagEnd + 1;
    const std::string tag = c.file.raw(e.at, tagEnd);
    // The tag is scanned alone, with a closing tag put right behind it, to tell a tag the library
    // refuses from a good tag whose surroundings are the cause. Only a block found at offset 0
    // shows that the tag itself is accepted.
    const std::string probe = tag + kArrayCloseTag;
    const LocatedSharedCameraInfoScan alone = scanSharedCameraInfoLocated(probe.data(), probe.size());
    // Causes are tested from the one that hides the rest: the encoding, then the tag, then an
    // array found earlier, then the closing tag. Inside the tag's branch the tests do not exclude
    // each other, so one tag can collect several reasons.
    std::vector<std::string> why;
    if (c.utf16()) {
        why.push_back(c.readAsAscii() + ", where no <string-array name=\"sharedCameraInfo\"> is written");
    } else if (!alone.blockFound || alone.arrayAt != 0) {
        if (c.detail(e).nameDefaulted) {
            // The place of the declaration is named only when it is known; nameDefaultAt can be
            // kNoOffset although the name is a default.
            why.push_back("its name is not written in the tag but is the default " +
                          (c.xml.nameDefaultAt != kNoOffset
                               ? "the DTD's <!ATTLIST> at " + c.file.where(c.xml.nameDefaultAt) + " gives"
                               : std::string("the DTD gives")) +
                          ", which the library does not read; it needs name=\"sharedCameraInfo\" in the tag");
        }
        if (e.selfClosing)
            why.push_back(
                "it is an empty-element tag (\"/>\"), and the library needs a closing </string-array>");
        // npos is handed on from search to search, and the size test below turns it away, so a tag
        // without a name or a '=' is never indexed with it.
        const size_t name = tag.find("name");
        const size_t eq = name == std::string::npos ? name : tag.find('=', name);
        const size_t quote = eq == std::string::npos ? eq : skipXmlSpace(tag, eq + 1);
        if (quote < tag.size() && tag[quote] == '\'') {
            why.push_back(
                "the name is in single quotes; the library needs name=\"sharedCameraInfo\" in double quotes");
        }
        if (c.detail(e).hasOtherAttributes) {
            why.push_back("another attribute (" +
                          shown(c.detail(e).otherAttributes, c.detail(e).otherAttributesSize) +
                          ") besides name; the library needs name to be the only one");
        }
        // A name written shared&#67;ameraInfo is right for an XML reader, which decodes the
        // reference to C, while the library compares the bytes as they stand.
        if (tag.find('&') != std::string::npos) {
            why.push_back("the tag holds a reference, which the library does not decode");
        }
        if (tag.find('\0') != std::string::npos) {
            why.push_back(
                "the file is not in an ASCII-compatible encoding (UTF-16?), and the library matches bytes");
        }
        // The general sentence is kept for a tag that none of the tests above explains, so the
        // message does not go out without a cause.
        if (why.empty() && !c.detail(e).nameDefaulted)
            why.push_back("its opening tag " + quoted(tag) +
                          " does not match <string-array name=\"sharedCameraInfo\">");
        if (c.lib.found)
            why.push_back("the library reads the array at " + c.whereInMarkup(c.lib.arrayAt) + " instead");
    } else if (c.lib.found && c.lib.arrayAt < e.at) {
        // From here on the tag has passed the probe, so the cause lies around it: an earlier block
        // was accepted first, or the end of this one is not.
        why.push_back("the library reads the array at " + c.whereInMarkup(c.lib.arrayAt) + " instead");
    } else if (e.endTagAt != kNoOffset && !c.file.rawIs(e.endTagAt, kArrayCloseTag)) {
        // XML allows white space before the '>' of a closing tag, so </string-array > ends the
        // element for an XML reader but is not the exact text the library looks for.
        why.push_back("its closing tag is written " + quoted(c.file.raw(e.endTagAt, e.end)) +
                      ", and no </string-array> the library accepts follows");
    } else {
        why.push_back("the library finds no closing </string-array> after it");
    }
    return joined(why);
}

// Compares the element's name, the attribute's name and the value one after the other and gives a
// reason for each that differs, since a near miss can be off in more than one way.
std::string whyNearMiss(const RuleContext& c, const XmlElement& e) {
    const XmlDetail& d = c.detail(e);
    std::vector<std::string> why;
    if (d.name != "string-array")
        why.push_back("the element is <" + shown(d.name) + ">, and names are case-sensitive");
    if (d.looseAttribute != "name")
        why.push_back("the attribute is " + shown(d.looseAttribute) + ", not name");
    const std::string trimmedValue(trimXmlSpace(d.looseValue));
    // Spacing is judged apart from spelling: the value " sharedcamerainfo" gives both reasons, the
    // second one about the trimmed text.
    if (trimmedValue != d.looseValue)
        why.push_back("spacing: the name " + quoted(d.looseValue) + " has spaces inside the quotes");
    if (trimmedValue != "sharedCameraInfo") {
        // The two strings are known to differ here, so a distance of 0 means that only case sets
        // them apart: SharedCameraInfo is a matter of case, sharedCamraInfo, one letter short, of
        // spelling.
        const bool caseOnly = editDistanceUpTo2(trimmedValue, "sharedCameraInfo") == 0;
        why.push_back(std::string(caseOnly ? "case" : "spelling") + ": the name is " + quoted(trimmedValue) +
                      ", not \"sharedCameraInfo\"");
    }
    std::string out = joined(why);
    if (trimmedValue != "sharedCameraInfo") out += "; did you mean sharedCameraInfo?";
    return "this looks meant as the sharedCameraInfo array, but neither the library nor an XML reader takes "
           "it: " +
           out;
}

}  // namespace

// The library reads an array that an XML reader does not see as an element.
void arrayInComment(RuleContext& c) {
    if (!c.lib.found) return;
    // Each declaration is looked through once, however many arrays its
    // entity brings.
    std::set<size_t> declarationsLooked;
    for (size_t index : c.xml.arrays) {
        const XmlElement& e = c.xml.elements[index];
        // An XML array that starts at the library's own offset means that both read the same one,
        // so there is nothing to report, whichever place it has in the list.
        if (e.at == c.lib.arrayAt) return;
        // The library reads the text of the entity that brings this array:
        // array-from-entity says what each reader builds.
        const XmlDetail& d = c.detail(e);
        if (!d.fromEntity || !declarationsLooked.insert(d.entityDeclaration).second) continue;
        if (insideDeclaration(c, d.entityDeclaration, c.lib.arrayAt)) return;
    }
    const XmlElement* array = c.xmlArray();
    const std::string missed =
        array != nullptr ? "; the array at " + c.file.where(array->at) + " is not read" : std::string();
    // Each case sets this or returns. A new Markup value needs a case of its own, since adding a
    // null pointer to a std::string, as the end of the function would, is undefined.
    const char* what = nullptr;
    switch (c.file.markupAround(c.xml, c.lib.arrayAt)) {
        case Markup::Comment:
            what = "the library reads the sharedCameraInfo array in this comment, which an XML reader skips";
            break;
        case Markup::Cdata:
            what =
                "the library reads the sharedCameraInfo array in this CDATA section, which an XML reader "
                "takes "
                "as text";
            break;
        case Markup::Instruction:
            what =
                "the library reads the sharedCameraInfo array in this processing instruction, which an XML "
                "reader passes on as the instruction's data";
            break;
        case Markup::None:
            // Past the XML reader's error its elements are a guess.
            if (!c.xml.wellFormed) return;
            what =
                "the library reads a sharedCameraInfo array here that an XML reader does not see as an "
                "element";
            break;
    }
    c.add(FindingKind::ArrayInComment, c.lib.arrayAt, what + missed);
}

// No array at all (an empty array is how a product says that nothing is
// shared; no array is what the library warns about).
void arrayMissing(RuleContext& c) {
    // Near misses belong to lookAlikes, so a misspelt array is not reported a second time as
    // missing.
    if (c.lib.found || !c.xml.arrays.empty() || !c.xml.nearMisses.empty()) return;
    const std::string encoding = c.utf16() ? " (" + c.readAsAscii() + ")" : std::string();
    // Placed at the root element, or at the file's first byte when there is no element to point
    // to, as in an empty file.
    c.add(
        FindingKind::ArrayMissing, c.xml.elements.empty() ? 0 : c.xml.elements[0].at,
        c.file.length() == 0
            ? std::string(
                  "the file is empty: the library warns \"ODM config file is empty\" and shares no rear "
                  "camera")
            : "the file has no sharedCameraInfo array" + encoding +
                  ": the library warns \"sharedCameraInfo string-array not found in config file\" and shares "
                  "no rear camera; a product that shares none says so with an empty <string-array "
                  "name=\"sharedCameraInfo\"></string-array>");
}

// The XML's array, when the library does not read it.
void arrayNotRecognised(RuleContext& c) {
    const XmlElement* array = c.xmlArray();
    // An array an entity brings has no tag in the file (array-from-entity).
    if (array == nullptr || c.libraryReadsXmlArray() || c.detail(*array).fromEntity) return;
    c.add(FindingKind::ArrayNotRecognised, array->at,
          "the library does not read this sharedCameraInfo array: " + whyArrayNotRead(c, *array));
}

// What looks meant as the array, where neither reading has one.
void lookAlikes(RuleContext& c) {
    // Adds findings of the same kind as arrayNotRecognised, which needs an array in the XML; this
    // rule needs there to be none, so the two do not both speak about one file.
    if (!c.xml.arrays.empty() || c.lib.found) return;
    for (size_t index : c.xml.nearMisses) {
        const XmlElement& e = c.xml.elements[index];
        // admit is asked before the text is composed, so a finding that is turned away costs no
        // edit distance.
        if (c.admit(FindingKind::ArrayNotRecognised, e.at))
            c.add(FindingKind::ArrayNotRecognised, e.at, whyNearMiss(c, e));
    }
    // What the XML reading dropped has no element here to describe, so it is passed on as a
    // number.
    c.countDropped(FindingKind::ArrayNotRecognised, c.xml.dropped.nearMisses);
}

void arrayMisplaced(RuleContext& c) {
    for (size_t index : c.xml.arrays) {
        const XmlElement& e = c.xml.elements[index];
        const XmlDetail& d = c.detail(e);
        if (d.childOfRoot || !c.admit(FindingKind::ArrayMisplaced, e.at)) continue;
        // The first element in the list is taken as the root; there is one, because the array
        // itself is in the same list.
        const std::string root = c.describeElement(c.xml.elements[0]);
        // A parent that comes from an entity's text is described by its name and by the entity
        // that brings it, not by an offset in the file where it was opened.
        if (!d.entityParent.empty()) {
            c.add(FindingKind::ArrayMisplaced, e.at,
                  "this sharedCameraInfo array is inside <" + shown(d.entityParent) + ">, which " +
                      entityNamed(c, d.entityName, d.entityDeclaration) +
                      " brings here, not a child of the root "
                      "element " +
                      root + ": resource tools take only the root element's children");
            continue;
        }
        // parent is an index into elements, with kNoOffset for none. An array that is no child of
        // the root and has no parent is the root itself.
        c.add(FindingKind::ArrayMisplaced, e.at,
              (d.parent == kNoOffset
                   ? std::string("this sharedCameraInfo array is the root element")
                   : "this sharedCameraInfo array is inside " + c.describeElement(c.xml.elements[d.parent]) +
                         " opened at " + c.file.where(c.xml.elements[d.parent].at) +
                         ", not a child of the root element " + root) +
                  ": resource tools take only the root element's children");
    }
    c.countDropped(FindingKind::ArrayMisplaced, c.xml.dropped.arraysBelowRoot);
}

void secondArray(RuleContext& c) {
    for (size_t k = 1; k < c.xml.arrays.size(); ++k) {
        const XmlElement& e = c.xml.elements[c.xml.arrays[k]];
        // An array the library does read is left out even when it comes second in the XML: with
        // the first in single quotes and the second written right, arrayNotRecognised reports the
        // first, and the second is not ignored.
        if ((c.lib.found && e.at == c.lib.arrayAt) || !c.admit(FindingKind::SecondArray, e.at)) continue;
        c.add(FindingKind::SecondArray, e.at,
              "another sharedCameraInfo array; the library reads only the first it recognises" +
                  (c.lib.found ? " (at " + c.file.where(c.lib.arrayAt) + ")" : std::string()) +
                  " and ignores this one");
    }
    c.countDropped(FindingKind::SecondArray, c.xml.dropped.arrays);
}

// Where the library's block ends, when that is not the array's own end tag.
void blockRunsOn(RuleContext& c) {
    // Past this test both readings start at the same array, so xmlArray has one to give and the
    // next line can dereference it.
    if (!c.libraryReadsXmlArray()) return;
    const XmlElement& array = *c.xmlArray();
    const size_t closeAt = c.lib.arrayCloseAt;
    // Equal offsets are the normal case. An endTagAt of kNoOffset does not equal the offset of a
    // tag that was found, so an array without a closing tag goes on to be reported.
    if (closeAt == array.endTagAt) return;
    std::string own;
    if (array.endTagAt == kNoOffset) {
        own = "the array has no closing tag of its own";
    } else if (!c.file.rawIs(array.endTagAt, kArrayCloseTag)) {
        own = "the array's own closing tag at " + c.file.where(array.endTagAt) + " is written " +
              quoted(c.file.raw(array.endTagAt, array.end)) + ", which the library does not accept";
    } else {
        // With another array nested inside, the library stops at the inner closing tag: a block
        // that ends at 300, where the array's own tag stands at 420, is described as ending before
        // it.
        own = std::string(closeAt < array.endTagAt ? "before" : "after") +
              " the array's own closing tag at " + c.file.where(array.endTagAt);
    }
    std::string closes;
    const Markup markup = c.file.markupAround(c.xml, closeAt);
    // Markup is asked about first, because a closing tag inside a comment closes no element.
    if (markup != Markup::None) {
        closes = std::string("inside ") + markupName(markup);
    } else if (c.xml.closedAtEndTag != kNoOffset) {
        const XmlElement& e = c.xml.elements[c.xml.closedAtEndTag];
        closes = "which closes " + c.describeElement(e) + " opened at " + c.file.where(e.at);
    }
    // Reported at the closing tag the library used, which is where its reading leaves the XML's.
    // closes stays empty when that tag is in no markup and no closed element is known; the message
    // then goes straight on to the array's own tag.
    c.add(FindingKind::BlockRunsOn, closeAt,
          "the library's sharedCameraInfo block ends at this </string-array>" +
              (closes.empty() ? std::string() : ", " + closes) + "; " + own);
}

}  // namespace zelt_settings_check

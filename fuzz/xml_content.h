// The XML content of a settings file as libxml2's tree gives it, read apart
// from the checker's own XML reading (which streams, keeps no tree and
// expands references itself), so that the fix fuzzer can hold a rewrite to
// "the XML says the same" without trusting the reading that proposed it.
#ifndef ZELT_FUZZ_XML_CONTENT_H
#define ZELT_FUZZ_XML_CONTENT_H

#include <cstddef>
#include <string>

namespace zelt_fix_fuzz {

// The document's content, one record a line, in document order: every
// element with its qualified name, namespace declarations and attributes
// (values with references expanded), text (CDATA and text run together,
// references expanded), comments and processing instructions. What --fix may
// change and says it changes is left out: the attributes of the first
// string-array named sharedCameraInfo other than its name, those of its
// item children, and the white space at either end of such an item's
// content. False when libxml2 finds the file not well-formed or will not
// expand its entities (a loop, too much amplification, an external one).
bool xmlContentOf(const char* text, size_t length, std::string& content);

// Whether libxml2 finds the file well-formed, entities left unexpanded: a
// quick look, for the fuzzer's mutator.
bool wellFormedXml(const char* text, size_t length);

}  // namespace zelt_fix_fuzz

#endif  // ZELT_FUZZ_XML_CONTENT_H

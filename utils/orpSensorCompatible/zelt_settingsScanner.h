// Recogniser for the sharedCameraInfo string-array of the product settings
// file. Pure: no I/O, no logging, no locale, no exceptions of its own (only
// memory exhaustion can throw).
//
// It does not parse XML. It recognises exactly the language of these two
// ECMAScript expressions, applied the way the settings format has always been
// read:
//
//   block: <string-array\s+name\s*=\s*"sharedCameraInfo"\s*>([\s\S]*?)</string-array>
//          first match in the text; group 1 is the block body
//   item:  <item>\s*([^<]+)\s*</item>
//          every successive non-overlapping match in the body; group 1 is
//          trimmed of space, tab, CR and LF and kept when not empty
//
// where \s is exactly the six bytes space, \t, \n, \v, \f, \r. A regex engine
// is not used because backtracking engines overflow the stack or give up on
// ordinary-sized files; this matcher is linear in the text's size and its stack
// use does not depend on it.
#ifndef ZELT_SETTINGS_SCANNER_H
#define ZELT_SETTINGS_SCANNER_H

#include <cstddef>
#include <string>
#include <vector>

struct SharedCameraInfoScan {
    bool blockFound = false;         // the block expression matched
    std::vector<std::string> items;  // trimmed, non-empty, in text order
};

SharedCameraInfoScan scanSharedCameraInfo(const char* text, size_t size);

#endif  // ZELT_SETTINGS_SCANNER_H

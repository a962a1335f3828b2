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
// where \s is exactly the six bytes space, \t, \n, \v, \f, \r. Linear in the
// text's size; its stack use does not depend on it.
#ifndef ZELT_SETTINGS_SCANNER_H
#define ZELT_SETTINGS_SCANNER_H

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

// Positions are byte offsets into the text. The library reads only
// blockFound and items; the offsets serve tools that show where in the file
// each answer comes from.
struct SharedCameraInfoScan {
    bool blockFound = false;         // the block expression matched
    std::vector<std::string> items;  // trimmed, non-empty, in text order
    size_t arrayAt = 0;              // the '<' of the opening tag, when blockFound
    size_t arrayCloseAt = 0;         // the '<' of the closing tag the block ends at
    std::vector<size_t> itemAt;      // the '<' of each taken item's "<item>", beside items
};

// Scans a text that arrives in pieces, so that each piece can be scanned while
// it is still in cache right after it was read. The text grows at its end and
// may move (the buffer may be reallocated), but bytes already given never
// change. Call feed() each time more has arrived, then finish() once with the
// whole text; the result equals scanSharedCameraInfo on the whole text. Only
// positions are kept between calls, and each byte is examined a bounded number
// of times in all, so the total work stays linear.
class SharedCameraInfoScanner {
public:
    // Where each taken item goes: by default its text into items and its
    // place into itemAt; else to `take` (items and itemAt stay empty), with
    // the '<' of its "<item>" and its trimmed text's offset and length, for
    // a tool that keeps millions of items as places in the text it holds.
    // Items reach `take` as the scan meets them, before it knows whether
    // the block closes: they are the library's only when the result has
    // blockFound (a block that never closes is no match, and takes none).
    using TakeItem = void (*)(void* context, size_t at, size_t textAt, size_t textLength);
    SharedCameraInfoScanner() = default;
    SharedCameraInfoScanner(TakeItem take, void* context) : take_(take), context_(context) {}

    // text[0, available) has arrived and more may follow: scans as far as it
    // can without the bytes still to come.
    void feed(const char* text, size_t available) { scan(text, available, false); }
    // text[0, length) is the whole text: completes the scan.
    void finish(const char* text, size_t length) { scan(text, length, true); }
    // The result; meaningful after finish().
    SharedCameraInfoScan take() { return std::move(result_); }

private:
    void scan(const char* text, size_t available, bool atEnd);

    enum class Phase {
        FindName,   // looking for the quoted name from pos_
        AfterName,  // name at nameAt_ passed the backward check; spaces from pos_
        Body,       // inside the block; looking for '<' from pos_
        ItemText,   // item text starts at itemText_; looking for '<' from pos_
        Done,
    };
    Phase phase_ = Phase::FindName;
    size_t pos_ = 0;
    size_t nameAt_ = 0;
    size_t tagAt_ = 0;  // the '<' of the opening tag whose name is at nameAt_
    size_t itemText_ = 0;
    TakeItem take_ = nullptr;
    void* context_ = nullptr;
    SharedCameraInfoScan result_;
};

SharedCameraInfoScan scanSharedCameraInfo(const char* text, size_t size);

#endif  // ZELT_SETTINGS_SCANNER_H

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

// What the library reads.
struct SharedCameraInfoScan {
    bool blockFound = false;         // the block expression matched
    std::vector<std::string> items;  // trimmed, non-empty, in text order
};

// Where the scan finds what it takes, for a tool that shows it: byte offsets
// into the text, handed on as the scan meets them. An item reaches `item`
// (the '<' of its "<item>", and its trimmed text's offset and length) before
// the scan knows whether the block closes: it is the library's only when the
// result has blockFound (a block that never closes is no match, and takes
// none). `block` (the '<' of the opening tag and of the closing tag the
// block ends at) is called once, when it closes. The library passes none,
// and its scan keeps no place.
struct SharedCameraInfoPlaces {
    void* context = nullptr;
    void (*item)(void* context, size_t at, size_t textAt, size_t textLength) = nullptr;
    void (*block)(void* context, size_t at, size_t closeAt) = nullptr;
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
    SharedCameraInfoScanner() = default;
    // With places: each taken item goes to places.item instead of into the
    // result's items (a tool keeps millions of items as places in the text
    // it holds, not as copies).
    explicit SharedCameraInfoScanner(const SharedCameraInfoPlaces& places) : places_(places) {}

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
    SharedCameraInfoPlaces places_;
    SharedCameraInfoScan result_;
};

SharedCameraInfoScan scanSharedCameraInfo(const char* text, size_t size);

// A scan with its places kept beside it, for tests and tools that compare
// them; inline, so that the library, which uses none of it, carries none.
// Offsets are as for SharedCameraInfoPlaces; all of them 0 or empty when
// blockFound is false.
struct LocatedSharedCameraInfoScan : SharedCameraInfoScan {
    size_t arrayAt = 0;          // the '<' of the opening tag
    size_t arrayCloseAt = 0;     // the '<' of the closing tag the block ends at
    std::vector<size_t> itemAt;  // the '<' of each taken item's "<item>", beside items
};

class LocatedSharedCameraInfoScanner {
public:
    LocatedSharedCameraInfoScanner() : scanner_(SharedCameraInfoPlaces{this, &onItem, &onBlock}) {}
    LocatedSharedCameraInfoScanner(const LocatedSharedCameraInfoScanner&) = delete;
    LocatedSharedCameraInfoScanner& operator=(const LocatedSharedCameraInfoScanner&) = delete;
    void feed(const char* text, size_t available) {
        text_ = text;
        scanner_.feed(text, available);
    }
    void finish(const char* text, size_t length) {
        text_ = text;
        scanner_.finish(text, length);
    }
    LocatedSharedCameraInfoScan take() {
        const SharedCameraInfoScan scan = scanner_.take();
        located_.blockFound = scan.blockFound;
        if (!scan.blockFound) located_ = LocatedSharedCameraInfoScan();
        return std::move(located_);
    }

private:
    static void onItem(void* self, size_t at, size_t textAt, size_t textLength) {
        LocatedSharedCameraInfoScanner& s = *static_cast<LocatedSharedCameraInfoScanner*>(self);
        s.located_.items.emplace_back(s.text_ + textAt, textLength);
        s.located_.itemAt.push_back(at);
    }
    static void onBlock(void* self, size_t at, size_t closeAt) {
        LocatedSharedCameraInfoScanner& s = *static_cast<LocatedSharedCameraInfoScanner*>(self);
        s.located_.arrayAt = at;
        s.located_.arrayCloseAt = closeAt;
    }
    const char* text_ = nullptr;
    LocatedSharedCameraInfoScan located_;
    SharedCameraInfoScanner scanner_;
};

inline LocatedSharedCameraInfoScan scanSharedCameraInfoLocated(const char* text, size_t size) {
    LocatedSharedCameraInfoScanner scanner;
    if (text != nullptr) scanner.finish(text, size);
    return scanner.take();
}

#endif  // ZELT_SETTINGS_SCANNER_H

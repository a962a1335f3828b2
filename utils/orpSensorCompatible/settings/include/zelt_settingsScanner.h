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
// text's size; its stack use does not depend on it, and neither does its
// memory beyond the items it takes.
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
// from the start of the text, handed on as the scan meets them. An item
// reaches `item` (the '<' of its "<item>", and its trimmed text's offset and
// length) before the scan knows whether the block closes: it is the
// library's only when the result has blockFound (a block that never closes
// is no match, and takes none). `block` (the '<' of the opening tag and of
// the closing tag the block ends at) is called once, when it closes. The
// library passes none, and its scan keeps no place.
struct SharedCameraInfoPlaces {
    void* context = nullptr;
    void (*item)(void* context, size_t at, size_t textAt, size_t textLength) = nullptr;
    void (*block)(void* context, size_t at, size_t closeAt) = nullptr;
};

// Scans a text that arrives in pieces, each scanned as it arrives and not
// looked at again: feed() each piece in order, then finish() once; the result
// equals scanSharedCameraInfo on the pieces joined. Nothing of a piece is
// referenced once feed() returns, so the caller may refill one buffer. What
// the scan holds between pieces: its state (whitespace runs are counted, not
// kept), the text of the item being read and the items taken so far; a tag
// split between two pieces is carried as how much of it has matched. Each
// byte is examined a bounded number of times, so the total work stays linear.
class SharedCameraInfoScanner {
public:
    SharedCameraInfoScanner() = default;
    // With places: each taken item goes to places.item instead of into the
    // result's items, and no item text is copied (a tool keeps millions of
    // items as places in the text it holds, not as copies).
    explicit SharedCameraInfoScanner(const SharedCameraInfoPlaces& places) : places_(places) {}

    // The next `length` bytes of the text.
    void feed(const char* piece, size_t length);
    // The text has ended: completes the scan.
    void finish();
    // The result; meaningful after finish().
    SharedCameraInfoScan take() { return std::move(result_); }

private:
    enum class Phase : unsigned char {
        Opening,   // matching the opening tag: part_ of it, matched_ bytes of that part
        Body,      // inside the block, looking for '<'
        Tag,       // at the '<' at tagAt_: matched_ bytes of the literals in candidates_
        ItemText,  // inside the text of the item whose "<item>" is at itemAt_
        Done,
    };
    const char* scanOpening(const char* p, const char* end);
    const char* scanTag(const char* p, const char* end);
    const char* scanItemText(const char* p, const char* end);
    void startItem();
    void takeItem();
    size_t offsetOf(const char* p) const { return pieceAt_ + static_cast<size_t>(p - piece_); }

    Phase phase_ = Phase::Opening;
    unsigned char part_ = 0;
    unsigned char matched_ = 0;
    unsigned char candidates_ = 0;
    bool spaced_ = false;          // Opening: a pattern space since the last part
    bool captured_ = false;        // ItemText: the capture has begun (past the leading spaces)
    char lastSpace_ = 0;           // ItemText: the last byte of the leading spaces
    char runByte_ = 0;             // ItemText: the byte repeated at the end of the text
    size_t runLength_ = 0;         // how often, not yet in itemText_ (trailing spaces are counted)
    const char* piece_ = nullptr;  // the piece being fed, and its offset in the text
    size_t pieceAt_ = 0;
    size_t openAt_ = 0;     // the '<' of the opening tag
    size_t tagAt_ = 0;      // the '<' of the tag being matched
    size_t itemAt_ = 0;     // the '<' of the item's "<item>"
    size_t captureAt_ = 0;  // where the item's capture begins
    size_t textEnd_ = 0;    // just after its last byte that trimming keeps
    // Without places: the item's text from captureAt_, trimmed to
    // itemKept_ bytes; beyond them, trailing spaces that later text may keep.
    std::string itemText_;
    size_t itemKept_ = 0;
    SharedCameraInfoPlaces places_;
    SharedCameraInfoScan result_;
};

// The scan of a whole text, for the tests and the tools; inline, as the
// library feeds its pieces itself.
inline SharedCameraInfoScan scanSharedCameraInfo(const char* text, size_t size) {
    SharedCameraInfoScanner scanner;
    if (text != nullptr) scanner.feed(text, size);
    scanner.finish();
    return scanner.take();
}

// A scan with its places kept beside it, for tests and tools that compare
// them; inline, so that the library, which uses none of it, carries none.
// Offsets are as for SharedCameraInfoPlaces; all of them 0 or empty when
// blockFound is false.
struct LocatedSharedCameraInfoScan : SharedCameraInfoScan {
    size_t arrayAt = 0;          // the '<' of the opening tag
    size_t arrayCloseAt = 0;     // the '<' of the closing tag the block ends at
    std::vector<size_t> itemAt;  // the '<' of each taken item's "<item>", beside items
};

// The caller keeps the text it has given: each item's text is taken from it
// by its place, when the scan meets the item.
class LocatedSharedCameraInfoScanner {
public:
    LocatedSharedCameraInfoScanner() : scanner_(SharedCameraInfoPlaces{this, &onItem, &onBlock}) {}
    LocatedSharedCameraInfoScanner(const LocatedSharedCameraInfoScanner&) = delete;
    LocatedSharedCameraInfoScanner& operator=(const LocatedSharedCameraInfoScanner&) = delete;
    // text[0, available) has arrived (the buffer may have moved since the
    // last call; the bytes given before have not changed): scans what is new.
    void feed(const char* text, size_t available) {
        text_ = text;
        scanner_.feed(text + fed_, available - fed_);
        fed_ = available;
    }
    // text[0, length) is the whole text: completes the scan.
    void finish(const char* text, size_t length) {
        if (length > fed_) feed(text, length);
        scanner_.finish();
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
    size_t fed_ = 0;
    LocatedSharedCameraInfoScan located_;
    SharedCameraInfoScanner scanner_;
};

inline LocatedSharedCameraInfoScan scanSharedCameraInfoLocated(const char* text, size_t size) {
    LocatedSharedCameraInfoScanner scanner;
    scanner.finish(text, text != nullptr ? size : 0);
    return scanner.take();
}

#endif  // ZELT_SETTINGS_SCANNER_H

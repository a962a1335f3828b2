#include "zelt_settingsComparison.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <memory>
#include <utility>

#include "read/check_bounds.h"
#include "read/file_view.h"
#include "read/line_index.h"
#include "rules/finding_store.h"
#include "rules/rules.h"
#include "text/edit_distance.h"
#include "zelt_settingsScanner.h"
#include "zelt_sharedRearCameras.h"
#include "zelt_wholeFile.h"

namespace zelt_settings_check {

namespace {

// The library's reading, the XML reading beside it, and the rules between
// them, for one file.
class Checker {
public:
    explicit Checker(FileCheck& check) : check_(check), file_(check.text.get(), check.length, *check.lines) {}

    void run(const SharedCameraInfoScan& scan, const XmlEncoding& encoding) {
        readLibrary(scan);
        check_.xml = readXml(file_.text(), file_.length(), encoding, check_.file, &queries_);
        queries_ = XmlQueries();
        const XmlReading& xml = check_.xml;
        if (xml.outOfMemory) {
            check_.outOfMemory = true;
            return;
        }
        if (!xml.arrays.empty()) check_.xmlArrayPosition = file_.position(xml.elements[xml.arrays[0]].at);
        FindingStore store;
        RuleContext context(file_, check_.library, xml, store);
        if (xml.read) {
            for (Rule rule : kRules) rule(context);
        } else {
            for (Rule rule : kUnreadRules) rule(context);
        }
        check_.findings = store.take(check_.findingsNotKept);
        check_.findingsOfKind = store.countsOfKind();
        // Compared in place: a copy of every text would double what the
        // check keeps for an array of millions of items.
        const std::deque<LibraryItem>& ls = check_.library.items;
        check_.agree = true;
        size_t l = 0;
        for (const XmlItem& item : xml.items) {
            if (item.empty()) continue;
            if (l >= ls.size() || context.text(ls[l]) != context.text(item)) check_.agree = false;
            ++l;
        }
        if (l != ls.size()) check_.agree = false;
    }

private:
    // The library's own answer (its places came through the scan's
    // callbacks), what the registry makes of it, and what the XML reading is
    // to say about its places: what holds each item, and which element the
    // library's closing tag closes.
    void readLibrary(const SharedCameraInfoScan& scan) {
        LibraryReading& r = check_.library;
        r.found = scan.blockFound;
        if (r.found) r.position = file_.position(r.arrayAt);
        r.registry =
            sharedRearCamerasOf(r.items, [this](const LibraryItem& item) { return check_.textOf(item); });
        queries_.count = r.items.size();
        queries_.context = &r.items;
        queries_.offsetOf = [](const void* items, size_t i) {
            return (*static_cast<const std::deque<LibraryItem>*>(items))[i].at;
        };
        queries_.arrayAt = r.found ? r.arrayAt : kNoOffset;
        queries_.endTagAt = r.found ? r.arrayCloseAt : kNoOffset;
    }

    FileCheck& check_;
    FileView file_;
    XmlQueries queries_;
};

// Standard input read whole, whatever it is (a pipe, a terminal, a file),
// and scanned as the library scans a file's text. False, with the system's
// reason, when a read fails.
SettingsFileScan readAndScanStandardInput(SharedCameraInfoScanner& scanner, std::unique_ptr<char[]>& text,
                                          std::string& reason) {
    SettingsFileScan file;
    size_t capacity = 64 * 1024;
    size_t length = 0;
    text.reset(new char[capacity]);
    for (;;) {
        if (length == capacity) {
            std::unique_ptr<char[]> bigger(new char[capacity * 2]);
            std::memcpy(bigger.get(), text.get(), length);
            text = std::move(bigger);
            capacity *= 2;
        }
        const ssize_t n = read(STDIN_FILENO, text.get() + length, capacity - length);
        if (n > 0) {
            length += static_cast<size_t>(n);
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            reason = std::strerror(errno);
            text.reset();
            return file;
        }
    }
    file.read = true;
    file.length = length;
    scanner.feed(text.get(), length);
    scanner.finish();
    file.scan = scanner.take();
    return file;
}

}  // namespace

const char kStandardInput[] = "-";

std::string whyNotRead(const WholeFileFailure& failure) {
    if (failure.error != 0) return std::strerror(failure.error);
    const mode_t type = static_cast<mode_t>(failure.fileType);
    if (S_ISDIR(type)) return std::strerror(EISDIR);
    const char* what = S_ISFIFO(type)                   ? "a FIFO"
                       : S_ISCHR(type) || S_ISBLK(type) ? "a device"
                       : S_ISSOCK(type)                 ? "a socket"
                                                        : "not a file";
    return std::string("not a regular file (") + what + ")";
}

const char* closeRearCameraName(const std::string& item) {
    const char* best = nullptr;
    size_t bestDistance = 3;
    for (const SharedRearCamera& rear : kSharedRearCameras) {
        const size_t d = editDistanceUpTo2(item, rear.item);
        if (d < bestDistance) {
            bestDistance = d;
            best = rear.item;
        }
    }
    return best;
}

namespace {

// The library's scan, its items taken as places in the file (which the
// check keeps) rather than as copies of their texts.
SharedCameraInfoPlaces placesFor(LibraryReading& library) {
    SharedCameraInfoPlaces places;
    places.context = &library;
    places.item = [](void* library, size_t at, size_t textAt, size_t textLength) {
        // Wrapped only in a file of more than 4 GiB, which is not compared.
        static_cast<LibraryReading*>(library)->items.push_back(
            {at, static_cast<uint32_t>(textAt - at), static_cast<uint32_t>(textLength)});
    };
    places.block = [](void* library, size_t at, size_t closeAt) {
        static_cast<LibraryReading*>(library)->arrayAt = at;
        static_cast<LibraryReading*>(library)->arrayCloseAt = closeAt;
    };
    return places;
}

// The rest of the check of a file read whole and scanned: its text handed
// over, its scan's items in check.library.
void checkScanned(FileCheck& check, const SettingsFileScan& file, std::unique_ptr<char[]> text) {
    // The scanner hands items on as it meets them, but a block that never
    // closes is no match at all: the library then takes none of them.
    if (!file.scan.blockFound) check.library = LibraryReading();
    if (file.length > kLargestCompared) {
        // libxml2 reads no more, and the items' places are kept in 32 bits.
        check.library.items = std::deque<LibraryItem>();
        check.reason = "larger than 2 GiB, which the checker does not compare";
        return;
    }
    check.readable = true;
    check.text = std::move(text);
    check.length = file.length;
    const XmlEncoding encoding = detectXmlEncoding(check.text.get(), check.length);
    check.lines.reset(new LineIndex(check.text.get(), check.length, lineUnitsOf(encoding)));
    Checker(check).run(file.scan, encoding);
}

}  // namespace

FileCheck checkFile(const std::string& path) {
    FileCheck check;
    check.file = path;
    std::unique_ptr<char[]> text;
    SharedCameraInfoScanner scanner(placesFor(check.library));
    std::string unreadable;
    SettingsFileScan file = path == kStandardInput ? readAndScanStandardInput(scanner, text, unreadable)
                                                   : readAndScanWholeFile(path.c_str(), scanner, &text);
    if (!file.read) {
        check.library.items = std::deque<LibraryItem>();  // what a failed read had scanned
        check.reason = path == kStandardInput ? unreadable : whyNotRead(file.failure);
        return check;
    }
    checkScanned(check, file, std::move(text));
    return check;
}

FileCheck checkText(const std::string& name, std::unique_ptr<char[]> text, size_t length) {
    FileCheck check;
    check.file = name;
    SharedCameraInfoScanner scanner(placesFor(check.library));
    scanner.feed(text.get(), length);
    scanner.finish();
    SettingsFileScan file;
    file.read = true;
    file.length = length;
    file.scan = scanner.take();
    checkScanned(check, file, std::move(text));
    return check;
}

FileCheck::FileCheck() = default;
FileCheck::~FileCheck() = default;
FileCheck::FileCheck(FileCheck&&) noexcept = default;
FileCheck& FileCheck::operator=(FileCheck&&) noexcept = default;

Position FileCheck::positionOf(size_t at) const {
    if (lines == nullptr) return Position();
    return lines->at(at < length ? at : length);
}

}  // namespace zelt_settings_check

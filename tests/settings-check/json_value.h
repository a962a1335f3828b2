// A small strict JSON reader for checking zelt-settings-check's --json lines:
// objects keep their keys in order so the test can check the exact shape.
// \uXXXX escapes below 0x100 become that one byte (the tools write one such
// escape per control byte and per byte outside valid UTF-8); others fail the
// parse.
#ifndef ZELT_TESTS_SETTINGS_CHECK_JSON_VALUE_H
#define ZELT_TESTS_SETTINGS_CHECK_JSON_VALUE_H

#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace zelt_json {

// Recursive-descent JSON reading into a tree of Value nodes. Parser walks the text with one shared
// position, pos_: value() picks a reader from the next character, and array() and object() call
// back into value() for what they hold. The readers return false at the first mismatch, which
// travels up to parse() and leaves pos_ near the trouble for errorAt(). In a Value, kind tells
// which of the other members carries the data. Pass parse() a fresh Value and use a Parser for one
// parse, since neither is reset.
struct Value {
    enum class Kind { Null, Bool, Number, String, Array, Object } kind = Kind::Null;
    bool boolean = false;
    double number = 0;
    std::string string;
    std::vector<Value> array;
    std::vector<std::pair<std::string, Value>> object;

    // Linear search, so with a repeated key the first one wins: for {"a":1,"a":2} this gives the
    // 1, while keys() lists "a" twice. The pointer aims into this Value's own vector and is good
    // only while that stays alive and unchanged. A Value that isn't an object has no pairs and
    // gives nullptr.
    const Value* get(const std::string& key) const {
        for (const auto& kv : object) {
            if (kv.first == key) return &kv.second;
        }
        return nullptr;
    }
    std::vector<std::string> keys() const {
        std::vector<std::string> k;
        for (const auto& kv : object) k.push_back(kv.first);
        return k;
    }
};

class Parser {
public:
    explicit Parser(const std::string& text) : s_(text) {}

    // The whole text must be one value (surrounding white space allowed).
    bool parse(Value& out) {
        skip();
        if (!value(out)) return false;
        skip();
        // Anything left after the value fails the parse: for "1 2" the position stops at 2, short
        // of the size 3.
        return pos_ == s_.size();
    }
    size_t errorAt() const { return pos_; }

private:
    void skip() {
        while (pos_ < s_.size() &&
               (s_[pos_] == ' ' || s_[pos_] == '\n' || s_[pos_] == '\t' || s_[pos_] == '\r'))
            ++pos_;
    }
    bool literal(const char* word) {
        const std::string w = word;
        // compare() clamps to the text that remains, so a cut-off "tru" simply differs. A mismatch
        // leaves pos_ alone, which lets value() try the next word.
        if (s_.compare(pos_, w.size(), w) != 0) return false;
        pos_ += w.size();
        return true;
    }
    // Skips no white space itself; callers do that first.
    bool value(Value& v) {
        if (pos_ >= s_.size()) return false;
        const char c = s_[pos_];
        if (c == '{') return object(v);
        if (c == '[') return array(v);
        if (c == '"') {
            v.kind = Value::Kind::String;
            return string(v.string);
        }
        if (literal("true")) {
            v.kind = Value::Kind::Bool;
            v.boolean = true;
            return true;
        }
        if (literal("false")) {
            v.kind = Value::Kind::Bool;
            // boolean is left at its default false, one reason each item needs a fresh Value.
            return true;
        }
        if (literal("null")) {
            v.kind = Value::Kind::Null;
            return true;
        }
        if (c == '-' || (c >= '0' && c <= '9')) {
            const char* begin = s_.c_str() + pos_;
            char* end = nullptr;
            v.kind = Value::Kind::Number;
            v.number = std::strtod(begin, &end);
            // A lone "-" converts nothing, so end stays at begin.
            if (end == begin) return false;
            pos_ += static_cast<size_t>(end - begin);
            return true;
        }
        return false;
    }
    bool string(std::string& out) {
        ++pos_;  // '"'
        while (pos_ < s_.size()) {
            // Unsigned, so that bytes from 0x80 up don't compare as negative and fail the control
            // character test below.
            const unsigned char c = static_cast<unsigned char>(s_[pos_++]);
            if (c == '"') return true;
            if (c < 0x20) return false;
            if (c != '\\') {
                out += static_cast<char>(c);
                continue;
            }
            if (pos_ >= s_.size()) return false;
            const char e = s_[pos_++];
            switch (e) {
                case '"':
                    out += '"';
                    break;
                case '\\':
                    out += '\\';
                    break;
                case '/':
                    out += '/';
                    break;
                case 'b':
                    out += '\b';
                    break;
                case 'f':
                    out += '\f';
                    break;
                case 'n':
                    out += '\n';
                    break;
                case 'r':
                    out += '\r';
                    break;
                case 't':
                    out += '\t';
                    break;
                case 'u': {
                    if (pos_ + 4 > s_.size()) return false;
                    const std::string hex = s_.substr(pos_, 4);
                    char* end = nullptr;
                    const long code = std::strtol(hex.c_str(), &end, 16);
                    // All four characters must be consumed and the code must fit one byte: 00e9
                    // gives the byte 0xe9, 0100 is 256 and fails.
                    if (end != hex.c_str() + 4 || code > 0xff) return false;
                    out += static_cast<char>(code);
                    pos_ += 4;
                    break;
                }
                default:
                    return false;
            }
        }
        // The text ended before the closing quote.
        return false;
    }
    bool array(Value& v) {
        v.kind = Value::Kind::Array;
        ++pos_;
        skip();
        // The empty array is settled here because the loop demands a value after every comma; that
        // is also why "[1,]" fails.
        if (pos_ < s_.size() && s_[pos_] == ']') {
            ++pos_;
            return true;
        }
        for (;;) {
            Value item;
            skip();
            if (!value(item)) return false;
            v.array.push_back(std::move(item));
            skip();
            if (pos_ >= s_.size()) return false;
            if (s_[pos_] == ']') {
                ++pos_;
                return true;
            }
            if (s_[pos_++] != ',') return false;
        }
    }
    bool object(Value& v) {
        v.kind = Value::Kind::Object;
        ++pos_;
        skip();
        if (pos_ < s_.size() && s_[pos_] == '}') {
            ++pos_;
            return true;
        }
        for (;;) {
            skip();
            // A key must follow both "{" and each comma, so a trailing comma fails here.
            if (pos_ >= s_.size() || s_[pos_] != '"') return false;
            std::string key;
            if (!string(key)) return false;
            skip();
            if (pos_ >= s_.size() || s_[pos_++] != ':') return false;
            skip();
            Value item;
            if (!value(item)) return false;
            // Appended without looking for an equal key, which keeps the text's order and its
            // duplicates.
            v.object.emplace_back(std::move(key), std::move(item));
            skip();
            if (pos_ >= s_.size()) return false;
            if (s_[pos_] == '}') {
                ++pos_;
                return true;
            }
            if (s_[pos_++] != ',') return false;
        }
    }

    // A reference, not a copy: the text must outlive the Parser.
    const std::string& s_;
    size_t pos_ = 0;
};

}  // namespace zelt_json

#endif  // ZELT_TESTS_SETTINGS_CHECK_JSON_VALUE_H

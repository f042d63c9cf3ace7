/*
 * Checks the service's JSON answer while it is being parsed, without building a document tree. The
 * parser drives AnswerSax: open() pushes a Frame for each listed object or array, close() pops it,
 * and the top frame says which field the next value fills. The expected keys and types come from
 * the table in shape_of(); an unlisted key turns its whole value into one skipped frame. The first
 * check that fails stores a message with its path and returns false, which stops the parse.
 * read_shader_answer() then settles ok, code and error.
 */
#include "net/shadertoy/shadertoy_reader.h"

#include <cstdint>
#include <limits>
#include <vector>

#include <nlohmann/json.hpp>

namespace shadertoy {

namespace {

// The values index the table in shape_of(), so the order here and the order of the rows there must
// stay the same.
enum class Record { response, shader, renderpass, input, output, sampler };
enum class ValueType { object, array, string, integer };

// child matters for object and array fields only; string and integer fields carry Record::response
// as a filler that open() never reads.
struct Field {
    const char* key;
    ValueType type;
    Record child; // record of the object, or of each array element
};

// A field's position in the list is also its bit in Frame::seen, so a record can have no more
// fields than an unsigned has bits.
struct RecordShape {
    const char* name;
    std::vector<Field> fields;
};

// The table is built once, on the first call, and only read afterwards, so parses on several
// threads can share it.
const RecordShape& shape_of(Record r) {
    static const RecordShape shapes[] = {
        {"answer", {{"Shader", ValueType::object, Record::shader}}},
        {"Shader", {{"renderpass", ValueType::array, Record::renderpass}}},
        {"RenderPass",
         {{"inputs", ValueType::array, Record::input},
          {"outputs", ValueType::array, Record::output},
          {"code", ValueType::string, Record::response},
          {"type", ValueType::string, Record::response}}},
        {"Input",
         {{"id", ValueType::integer, Record::response},
          {"src", ValueType::string, Record::response},
          {"ctype", ValueType::string, Record::response},
          {"channel", ValueType::integer, Record::response},
          {"sampler", ValueType::object, Record::sampler}}},
        {"Output",
         {{"id", ValueType::integer, Record::response}, {"channel", ValueType::integer, Record::response}}},
        {"Sampler",
         {{"filter", ValueType::string, Record::response},
          {"wrap", ValueType::string, Record::response},
          {"vflip", ValueType::string, Record::response},
          {"srgb", ValueType::string, Record::response},
          {"internal", ValueType::string, Record::response}}},
    };
    return shapes[static_cast<int>(r)];
}

const char* type_name(ValueType t) {
    switch (t) {
    case ValueType::object:
        return "an object";
    case ValueType::array:
        return "an array";
    case ValueType::string:
        return "a string";
    case ValueType::integer:
        return "an integer";
    }
    return "a value";
}

// What arrived where a value was expected.
enum class Got { object, array, string, integer, number, boolean, null };

// 1.0 and 1e3 count as numbers with a fraction or an exponent although their values are whole, so
// an integer field refuses them.
const char* got_name(Got g) {
    switch (g) {
    case Got::object:
        return "an object";
    case Got::array:
        return "an array";
    case Got::string:
        return "a string";
    case Got::integer:
        return "an integer";
    case Got::number:
        return "a number with a fraction or an exponent";
    case Got::boolean:
        return "a boolean";
    case Got::null:
        return "null";
    }
    return "a value";
}

// Both markers are negative, so they can't collide with an index into a record's fields.
constexpr int kStToNoField = -1;
constexpr int kStToSkipField = -2;

// One open object or array. A skipped subtree takes a single frame however deep it goes.
struct Frame {
    enum class Mode { record, array, skip } mode = Mode::record;
    Record record = Record::response; // the record (or the array's element record)
    unsigned seen = 0;                // listed keys met so far (bit per field)
    int pending = kStToNoField;       // field whose value comes next
    std::string label;                // path segment: key or [index]
    int elements = 0;                 // array: elements started
    // For an unlisted "x": [[1]] the outer bracket pushes the frame with 0, the inner one makes it
    // 1, the first closing bracket brings it back to 0 and the second pops the frame.
    int skipDepth = 0;                // skip: open objects/arrays inside
    bool firstPass = false;           // record: element 0 of "renderpass"
};

// The callbacks have the names and signatures that nlohmann's sax_parse calls; returning false
// from one ends the parse.
class AnswerSax {
public:
    explicit AnswerSax(ShaderAnswer* out) : out_(out) {}

    bool null() { return scalar(Got::null); }
    bool boolean(bool) { return scalar(Got::boolean); }
    bool number_integer(std::int64_t v) {
        // Negative literals arrive here and the others in number_unsigned(). Only the verdict is
        // passed on, since the integers themselves are not kept.
        return integer(v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<int32_t>::max());
    }
    bool number_unsigned(std::uint64_t v) {
        return integer(v <= static_cast<std::uint64_t>(std::numeric_limits<int32_t>::max()));
    }
    bool number_float(double, const std::string&) { return scalar(Got::number); }
    // Binary values exist in the library's binary formats only, never in JSON text; the method is
    // there because the interface demands it.
    bool binary(nlohmann::json::binary_t&) { return scalar(Got::null); }

    bool string(std::string& s) {
        if (skipping()) {
            return true;
        }
        int field = 0;
        if (!expect(Got::string, &field)) {
            return false;
        }
        // The stack can't be empty here: expect() has already refused a string at the top level.
        Frame& f = stack_.back();
        // The test field >= 0 keeps the marker of an unlisted key from being used as an index.
        if (f.firstPass && field >= 0 &&
            std::string(shape_of(f.record).fields[static_cast<size_t>(field)].key) == "code") {
            out_->firstPassCode = std::move(s);
        }
        f.pending = kStToNoField;
        return true;
    }

    bool start_object(std::size_t) { return open(Got::object); }
    bool start_array(std::size_t) { return open(Got::array); }

    bool key(std::string& k) {
        Frame& f = stack_.back();
        if (f.mode == Frame::Mode::skip) {
            return true;
        }
        // In a RenderPass "code" has index 2 and sets bit value 4; a second "code" finds that bit
        // set and fails.
        const std::vector<Field>& fields = shape_of(f.record).fields;
        for (size_t i = 0; i < fields.size(); ++i) {
            if (k == fields[i].key) {
                if ((f.seen & (1u << i)) != 0) {
                    return fail(path() + ": key \"" + k + "\" occurs twice");
                }
                f.seen |= 1u << i;
                f.pending = static_cast<int>(i);
                return true;
            }
        }
        // No bit is set for an unlisted key, so it may occur any number of times.
        f.pending = kStToSkipField;
        return true;
    }

    bool end_object() {
        Frame& f = stack_.back();
        if (f.mode == Frame::Mode::skip) {
            return closeSkip();
        }
        // Keys may come in any order, so a missing one shows only at the closing brace. With
        // inputs, outputs and code met, seen is 7 and "type" (bit value 8) is reported.
        const std::vector<Field>& fields = shape_of(f.record).fields;
        for (size_t i = 0; i < fields.size(); ++i) {
            if ((f.seen & (1u << i)) == 0) {
                return fail(path() + ": missing key \"" + fields[i].key + "\"");
            }
        }
        --depth_;
        return close();
    }

    bool end_array() {
        Frame& f = stack_.back();
        if (f.mode == Frame::Mode::skip) {
            return closeSkip();
        }
        // Three frames are open at this point: the answer, Shader and the renderpass array. An
        // empty array passes with a count of 0 and no code.
        if (stack_.size() == 3 && f.record == Record::renderpass) {
            out_->renderpassCount = f.elements;
        }
        --depth_;
        return close();
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
        // A message that is already there names the failing place in the shape, so it is kept over
        // the parser's own.
        if (out_->error.empty()) {
            out_->error = e.what();
        }
        return false;
    }

private:
    bool skipping() const { return !stack_.empty() && stack_.back().mode == Frame::Mode::skip; }

    std::string path() const {
        std::string p;
        // Frame 0 is the whole answer and has no label. Deeper labels join to a path such as
        // Shader.renderpass[0].
        for (size_t i = 1; i < stack_.size(); ++i) {
            p += stack_[i].label;
        }
        return p.empty() ? std::string("answer") : p;
    }

    bool fail(const std::string& message) {
        out_->error = message;
        return false;
    }

    // The field the next value fills: its index, or false (error set) when
    // the value does not fit. *field = kStToSkipField for an unlisted key.
    bool expect(Got got, int* field) {
        if (stack_.empty()) {
            *field = kStToNoField;
            return got == Got::object ? true
                                      : fail(std::string("answer: expected an object, got ") + got_name(got));
        }
        Frame& f = stack_.back();
        ValueType want = ValueType::object;
        std::string where;
        // Array elements must be objects, because want keeps its initial value. elements is not
        // yet raised, so it is the index of this element.
        if (f.mode == Frame::Mode::array) {
            *field = kStToNoField;
            where = path() + "[" + std::to_string(f.elements) + "]";
        } else {
            *field = f.pending;
            if (f.pending == kStToSkipField) {
                return true;
            }
            // In an object the parser delivers a key before each value, so pending is a real index
            // here.
            const Field& fd = shape_of(f.record).fields[static_cast<size_t>(f.pending)];
            want = fd.type;
            where = path() + "." + fd.key;
        }
        const bool fits = (want == ValueType::object && got == Got::object) ||
                          (want == ValueType::array && got == Got::array) ||
                          (want == ValueType::string && got == Got::string) ||
                          (want == ValueType::integer && got == Got::integer);
        return fits ? true : fail(where + ": expected " + type_name(want) + ", got " + got_name(got));
    }

    // Takes null, booleans and non-integer numbers. No ValueType matches them, so they pass only
    // under an unlisted key.
    bool scalar(Got got) {
        if (skipping()) {
            return true;
        }
        int field = 0;
        if (!expect(got, &field)) {
            return false;
        }
        stack_.back().pending = kStToNoField;
        return true;
    }

    bool integer(bool inRange) {
        if (skipping()) {
            return true;
        }
        int field = 0;
        if (!expect(Got::integer, &field)) {
            return false;
        }
        Frame& f = stack_.back();
        // The type was checked first, and integers in arrays or at the top level failed there, so
        // field is a real index or the skip marker.
        if (!inRange && field != kStToSkipField) {
            return fail(path() + "." + shape_of(f.record).fields[static_cast<size_t>(field)].key +
                        ": integer outside the signed 32-bit range");
        }
        f.pending = kStToNoField;
        return true;
    }

    bool open(Got got) {
        // Counted before the skip test, so the limit also holds inside skipped values: level 64
        // opens, level 65 fails.
        if (++depth_ > kShadertoyMaxDepth) {
            return fail(path() + ": nested deeper than " + std::to_string(kShadertoyMaxDepth) + " levels");
        }
        if (skipping()) {
            ++stack_.back().skipDepth;
            return true;
        }
        int field = 0;
        if (!expect(got, &field)) {
            return false;
        }
        // Filled completely before push_back, which may move the stack and end the life of the
        // parent reference.
        Frame next;
        if (stack_.empty()) {
            next.record = Record::response;
        } else if (field == kStToSkipField) {
            next.mode = Frame::Mode::skip;
        } else {
            Frame& parent = stack_.back();
            if (parent.mode == Frame::Mode::array) {
                // An array frame carries the record of its elements, so each element takes it over
                // unchanged.
                next.record = parent.record;
                next.label = "[" + std::to_string(parent.elements) + "]";
                next.firstPass = parent.record == Record::renderpass && parent.elements == 0;
                ++parent.elements;
            } else {
                const Field& fd = shape_of(parent.record).fields[static_cast<size_t>(field)];
                next.record = fd.child;
                next.label = std::string(stack_.size() == 1 ? "" : ".") + fd.key;
            }
            if (got == Got::array) {
                next.mode = Frame::Mode::array;
            }
        }
        stack_.push_back(std::move(next));
        return true;
    }

    // The depth goes down for each closed level, while the frame itself is popped only when its
    // own bracket closes.
    bool closeSkip() {
        --depth_;
        Frame& f = stack_.back();
        if (f.skipDepth > 0) {
            --f.skipDepth;
            return true;
        }
        return close();
    }

    bool close() {
        stack_.pop_back();
        // The value of the parent's key is now complete, so the parent waits for its next key.
        if (!stack_.empty() && stack_.back().mode == Frame::Mode::record) {
            stack_.back().pending = kStToNoField;
        }
        return true;
    }

    ShaderAnswer* out_;
    std::vector<Frame> stack_;
    int depth_ = 0; // open objects and arrays, skipped ones included
};

} // namespace

ShaderAnswer read_shader_answer(std::string_view body) {
    ShaderAnswer answer;
    AnswerSax sax(&answer);
    const bool ok =
        nlohmann::json::sax_parse(body.begin(), body.end(), &sax, nlohmann::json::input_format_t::json, true);
    answer.ok = ok && answer.error.empty();
    if (!answer.ok) {
        // The code may have been taken before a later part of the answer failed, so it is dropped
        // and a failed answer hands out no code.
        answer.firstPassCode.clear();
        if (answer.error.empty()) {
            answer.error = "malformed JSON";
        }
    }
    return answer;
}

} // namespace shadertoy

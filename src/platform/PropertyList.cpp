/*
 * Reads and writes XML property lists as JSON values. Reader is a recursive-descent parser over a
 * text view: its methods advance one shared position and throw Malformed at the first thing they
 * cannot read, and parse turns that throw into nothing. Dictionaries, arrays, strings, dates (kept
 * as strings), integers, reals and booleans are read, and any other tag, data included, is
 * malformed. serialize writes the same kinds back with tab indentation.
 */
#include "platform/PropertyList.h"

#include <charconv>
#include <cmath>
#include <stdexcept>

namespace mirn::plist {

namespace {

// Thrown only inside Reader and caught only by parse, so no partial value escapes.
struct Malformed : std::runtime_error {
    Malformed() : std::runtime_error("malformed property list") {}
};

class Reader {
public:
    explicit Reader(std::string_view text) : m_text(text) {}

    // Exactly one element must sit inside the plist tag; text after its closing tag is not
    // examined.
    Json document() {
        skipProlog();
        expectOpen("plist");
        Json value = element();
        expectClose("plist");
        return value;
    }

private:
    void skipSpace() {
        while (m_pos < m_text.size() && std::isspace(static_cast<unsigned char>(m_text[m_pos])))
            ++m_pos;
    }

    // Skips <?xml ...?>, <!DOCTYPE ...> and comments.
    void skipProlog() {
        // This runs before every tag, so comments and declarations are skipped anywhere, not only
        // at the start.
        for (;;) {
            skipSpace();
            if (startsWith("<?"))
                skipPast("?>");
            else if (startsWith("<!--"))
                skipPast("-->");
            else if (startsWith("<!"))
                skipPast(">");
            else
                return;
        }
    }

    bool startsWith(std::string_view prefix) const {
        return m_text.substr(m_pos).starts_with(prefix);
    }

    void skipPast(std::string_view end) {
        // An unterminated construct runs off the end and is malformed.
        auto at = m_text.find(end, m_pos);
        if (at == std::string_view::npos)
            throw Malformed();
        m_pos = at + end.size();
    }

    // Reads a tag "<name ...>" or "<name/>"; answers the name and whether it closed itself.
    std::pair<std::string, bool> openTag() {
        skipProlog();
        // A closing tag where an element is expected, as in an empty plist element, is malformed.
        if (!startsWith("<") || startsWith("</"))
            throw Malformed();
        auto end = m_text.find('>', m_pos);
        if (end == std::string_view::npos)
            throw Malformed();
        std::string_view inside = m_text.substr(m_pos + 1, end - m_pos - 1);
        m_pos = end + 1;
        bool selfClosing = inside.ends_with("/");
        if (selfClosing)
            inside.remove_suffix(1);
        // The name ends at the first whitespace, so attributes are dropped: <plist version="1.0">
        // gives plist, and <true/> gives true marked self-closing.
        auto space = inside.find_first_of(" \t\r\n");
        return {std::string(inside.substr(0, space)), selfClosing};
    }

    void expectOpen(std::string_view name) {
        auto [tag, selfClosing] = openTag();
        if (tag != name || selfClosing)
            throw Malformed();
    }

    void expectClose(std::string_view name) {
        skipProlog();
        std::string close = "</" + std::string(name) + ">";
        if (!startsWith(close))
            throw Malformed();
        m_pos += close.size();
    }

    bool atClose() {
        skipProlog();
        return startsWith("</");
    }

    std::string text(std::string_view name) {
        // Takes the first closing tag of that name, so the content cannot contain one. The content
        // is not trimmed, so surrounding whitespace stays part of the value.
        auto end = m_text.find("</" + std::string(name) + ">", m_pos);
        if (end == std::string_view::npos)
            throw Malformed();
        std::string decoded = unescape(m_text.substr(m_pos, end - m_pos));
        m_pos = end;
        expectClose(name);
        return decoded;
    }

    static std::string unescape(std::string_view raw) {
        std::string out;
        for (std::size_t i = 0; i < raw.size(); ++i) {
            if (raw[i] != '&') {
                out += raw[i];
                continue;
            }
            // Only the five named entities decode; numeric references, and an '&' with no later
            // ';', are malformed.
            auto semi = raw.find(';', i);
            if (semi == std::string_view::npos)
                throw Malformed();
            auto entity = raw.substr(i + 1, semi - i - 1);
            if (entity == "amp")
                out += '&';
            else if (entity == "lt")
                out += '<';
            else if (entity == "gt")
                out += '>';
            else if (entity == "quot")
                out += '"';
            else if (entity == "apos")
                out += '\'';
            else
                throw Malformed();
            // Jumps to the ';', and the loop's increment then moves past it.
            i = semi;
        }
        return out;
    }

    Json element() {
        auto [tag, selfClosing] = openTag();
        // Self-closing forms exist only for booleans, empty containers and the empty string;
        // <integer/> and the like are malformed.
        if (selfClosing) {
            if (tag == "true")
                return true;
            if (tag == "false")
                return false;
            if (tag == "dict")
                return Json::object();
            if (tag == "array")
                return Json::array();
            if (tag == "string")
                return "";
            throw Malformed();
        }
        if (tag == "dict")
            return dictionary();
        if (tag == "array")
            return array();
        if (tag == "string" || tag == "date")
            return text(tag);
        if (tag == "integer")
            return integer(text(tag));
        if (tag == "real")
            return real(text(tag));
        throw Malformed();
    }

    // Containers nest at most as deep as outside JSON may: reading them recurses.
    void enter() {
        // Depth rises on entry and falls after the container closes; on a throw the Reader is
        // discarded, so the depth needs no restoring.
        if (++m_depth > json::maximumDepth)
            throw Malformed();
    }

    Json dictionary() {
        enter();
        Json object = Json::object();
        while (!atClose()) {
            // Each member is a key element followed by one value element; anything else before the
            // close tag is malformed.
            expectOpen("key");
            std::string key = text("key");
            // A repeated key keeps its last value.
            object[key] = element();
        }
        expectClose("dict");
        --m_depth;
        return object;
    }

    Json array() {
        enter();
        Json list = Json::array();
        while (!atClose())
            list.push_back(element());
        expectClose("array");
        --m_depth;
        return list;
    }

    static Json integer(const std::string& digits) {
        std::int64_t value = 0;
        // from_chars takes an optional '-' but no '+' or spaces, and every character must be
        // consumed. Out-of-range digits give an error, so 9223372036854775808 is malformed.
        auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        if (error != std::errc() || end != digits.data() + digits.size())
            throw Malformed();
        return value;
    }

    static Json real(const std::string& digits) {
        std::size_t used = 0;
        double value = 0;
        try {
            // stod throws for text with no number and on overflow. It consumes leading whitespace,
            // but trailing characters leave used short of the size.
            value = std::stod(digits, &used);
        } catch (const std::exception&) {
            throw Malformed();
        }
        if (used != digits.size())
            throw Malformed();
        return value;
    }

    std::string_view m_text;
    std::size_t m_pos = 0;
    std::size_t m_depth = 0;
};

// Only '&', '<' and '>' are escaped, which is enough inside element content, the only place the
// writer puts text.
std::string escape(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

void write(const Json& value, std::string& out, const std::string& indent) {
    if (value.is_object()) {
        out += indent + "<dict>\n";
        // Keys come out in the object's iteration order, which for nlohmann::json is sorted.
        for (const auto& [key, member] : value.items()) {
            out += indent + "\t<key>" + escape(key) + "</key>\n";
            write(member, out, indent + "\t");
        }
        out += indent + "</dict>\n";
    } else if (value.is_array()) {
        out += indent + "<array>\n";
        for (const auto& member : value)
            write(member, out, indent + "\t");
        out += indent + "</array>\n";
    } else if (value.is_boolean()) {
        out += indent + (value.get<bool>() ? "<true/>\n" : "<false/>\n");
    } else if (value.is_number_integer()) {
        // Unsigned numbers also pass is_number_integer and print as plain digits.
        out += indent + "<integer>" + value.dump() + "</integer>\n";
    } else if (value.is_number_float()) {
        // dump prints a float so that it reads back as a real: 1.0 stays 1.0, not 1.
        out += indent + "<real>" + value.dump() + "</real>\n";
    } else if (value.is_string()) {
        out += indent + "<string>" + escape(value.get<std::string>()) + "</string>\n";
    }
}

} // namespace

std::optional<Json> parse(std::string_view xml) {
    try {
        return Reader(xml).document();
    } catch (const Malformed&) {
        return std::nullopt;
    }
}

std::string serialize(const Json& value) {
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                      "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                      "<plist version=\"1.0\">\n";
    // The top-level value sits unindented inside the plist element, and each nested level adds one
    // tab.
    write(value, out, "");
    out += "</plist>\n";
    return out;
}

} // namespace mirn::plist

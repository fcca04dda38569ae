/*
 * Turns a router's XML into a tree of elements in one forward pass, then answers searches over
 * that tree. The scanner keeps a stack of open elements: text gathers on the top one, a start tag
 * pushes, and an end tag pops elements and hands each to its parent. Reference resolution happens
 * when a run of text ends, and UTF-8 decoding when a name is read or an element closes. At the end
 * of the input whatever is still open is closed, so a truncated document still yields a tree.
 */
#include "UPnPCore/LenientXML.hpp"

#include <optional>
#include <string>

#include "Platform/Text/Unicode.hpp"
#include "UPnPCore/UPnPText.hpp"

namespace vantely::LenientXML {
namespace {

/// An entity reference's name has at most 10 bytes: "&", name and ";" fit in 12.
constexpr std::size_t entityReach = 12;

/// Whether `scalar` is a character XML 1.0 allows (section 2.2, Char).
bool isXMLCharacter(std::uint32_t scalar) {
    return scalar == 0x9 || scalar == 0xA || scalar == 0xD || (scalar >= 0x20 && scalar <= 0xD7FF) ||
           (scalar >= 0xE000 && scalar <= 0xFFFD) || (scalar >= 0x10000 && scalar <= 0x10FFFF);
}

// Reads what follows "#" in a reference: "65" and "x41" both give 65. Nothing is returned for
// missing digits, a foreign character or a scalar XML does not allow, such as 0 or a surrogate.
std::optional<std::uint32_t> characterReference(std::string_view digits) {
    int base = 10;
    if (!digits.empty() && (digits.front() == 'x' || digits.front() == 'X')) {
        base = 16;
        digits.remove_prefix(1);
    }
    if (digits.empty()) return std::nullopt;
    std::uint32_t value = 0;
    for (char c : digits) {
        int digit = -1;
        if (c >= '0' && c <= '9') digit = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        if (digit < 0) return std::nullopt;
        value = value * static_cast<std::uint32_t>(base) + static_cast<std::uint32_t>(digit);
        // Checked after each digit, so the next multiplication starts from at most 0x10FFFF and
        // cannot overflow 32 bits, however many digits follow.
        if (value > 0x10FFFF) return std::nullopt;
    }
    if (!isXMLCharacter(value)) return std::nullopt;
    return value;
}

/// The replacement of the reference named `name` (between "&" and ";"), or nothing when refused.
std::optional<Bytes> resolvedReference(std::string_view name) {
    if (name == "lt") return bytesOf("<");
    if (name == "gt") return bytesOf(">");
    if (name == "amp") return bytesOf("&");
    if (name == "quot") return bytesOf("\"");
    if (name == "apos") return bytesOf("'");
    if (!name.starts_with('#')) return std::nullopt;
    auto scalar = characterReference(name.substr(1));
    if (!scalar) return std::nullopt;
    std::string encoded;
    text::appendUTF8(encoded, static_cast<char32_t>(*scalar));
    return bytesOf(encoded);
}

/// Character data with its entity references resolved; refused references stay as written.
void appendResolved(Bytes& out, ByteView data) {
    auto text = textOf(data);
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] == '&') {
            // The offset found is relative to the "&". For "&lt;" it is 3, so the name is the 2
            // bytes after the "&" and the index moves on by 4. The short window also bounds the
            // search when text holds many "&" without a ";".
            auto semicolon = text.substr(i, entityReach).find(';');
            if (semicolon != std::string_view::npos) {
                if (auto replacement = resolvedReference(text.substr(i + 1, semicolon - 1))) {
                    append(out, *replacement);
                    i += semicolon + 1;
                    continue;
                }
            }
        }
        // After a refused reference just the "&" is copied and scanning resumes at the next byte,
        // so "&foo&lt;" becomes "&foo<". Replacements are not scanned again: "&amp;lt;" becomes
        // "&lt;".
        out.push_back(static_cast<std::uint8_t>(text[i++]));
    }
}

// Holds the state of one pass over one document. The index moves forward only, and the stack has
// the document entry at the bottom with the open elements above it.
class Scanner {
public:
    Scanner(ByteView bytes, const XMLLimits& limits) : bytes_(bytes), text_(textOf(bytes)), limits_(limits) {
        // The document's own entry collects the top-level elements. It is not closed like the
        // others, so every real element has a parent to be handed to.
        stack_.emplace_back();
    }

    Element run() {
        while (index_ < bytes_.size()) {
            if (bytes_[index_] == '<') {
                // Text before markup is resolved now, so a reference cannot be pieced together
                // across a tag or comment, and a following CDATA section lands after it in the
                // right order.
                flushTop();
                readMarkup();
            } else {
                addCharacter(bytes_[index_++]);
            }
        }
        while (stack_.size() > 1) closeTop();
        return {std::string(), std::move(stack_.front().children), std::string()};
    }

private:
    struct OpenElement {
        std::string name;
        std::vector<Element> children;
        Bytes text;
        Bytes pending;
    };

    bool insideRoot() const { return stack_.size() > 1; }

    void addCharacter(std::uint8_t byte) {
        // Text outside every element, such as line breaks after the XML declaration, is dropped
        // and does not count towards the text limit.
        if (!insideRoot()) return;
        auto& top = stack_.back();
        // One more byte is about to be added, hence ">=": with a limit of 16384 that many bytes
        // fit and the next one throws. Pending bytes count as written, so "&amp;" weighs 5 until
        // it is flushed and 1 afterwards.
        if (static_cast<std::int64_t>(top.text.size() + top.pending.size()) >= limits_.maximumTextBytes)
            throw XMLScanFailure(XMLScanError::textTooLong);
        top.pending.push_back(byte);
    }

    void flushTop() {
        auto& top = stack_.back();
        if (top.pending.empty()) return;
        appendResolved(top.text, top.pending);
        top.pending.clear();
    }

    // Needs an open element above the document entry, since the result goes to the entry below.
    // Children are attached on closing, which keeps siblings in document order.
    void closeTop() {
        flushTop();
        auto closed = std::move(stack_.back());
        stack_.pop_back();
        stack_.back().children.push_back({std::move(closed.name), std::move(closed.children), decodedText(closed.text)});
    }

    /// Continues just after `terminator` found from `from`, or at the end.
    void skipPast(std::string_view terminator, std::size_t from) {
        auto found = text_.find(terminator, from);
        index_ = found == std::string_view::npos ? bytes_.size() : found + terminator.size();
    }

    void readMarkup() {
        auto rest = text_.substr(index_);
        if (rest.starts_with("<!--")) return skipPast("-->", index_ + 4);
        if (rest.starts_with("<![CDATA[")) return readCDATA();
        if (rest.starts_with("<?")) return skipPast("?>", index_ + 2);
        if (rest.starts_with("<!")) return skipDeclaration();
        if (rest.starts_with("</")) {
            index_ += 2;
            auto name = readLocalName();
            skipTag();
            return closeNamed(name);
        }
        ++index_;
        auto name = readLocalName();
        // A "<" with no usable name after it counts as text, so "a < b" inside an element survives
        // unchanged.
        if (name.empty()) return addCharacter('<');
        bool selfClosing = skipTag();
        // Opened after the tag is skipped, so the index already stands at the content. An element
        // that closes itself still passes the depth and element limits.
        open(std::move(name));
        if (selfClosing) closeTop();
    }

    void readCDATA() {
        auto start = index_ + 9;
        auto end = text_.find("]]>", start);
        // Without a terminator the section takes the rest of the document.
        auto content = text_.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        index_ = end == std::string_view::npos ? bytes_.size() : end + 3;
        if (!insideRoot()) return;
        auto& top = stack_.back();
        // Pending text was flushed before this markup was read, so the resolved text and the new
        // content are the whole sum.
        if (static_cast<std::int64_t>(top.text.size() + content.size()) > limits_.maximumTextBytes)
            throw XMLScanFailure(XMLScanError::textTooLong);
        // Appended without resolving references: "&lt;" in a CDATA section stays four characters.
        append(top.text, content);
    }

    /// A declaration such as a document type: a ">" inside brackets does not end it.
    void skipDeclaration() {
        int depth = 0;
        for (index_ += 2; index_ < bytes_.size(); ++index_) {
            auto byte = bytes_[index_];
            if (byte == '[') ++depth;
            else if (byte == ']' && depth > 0) --depth;
            else if (byte == '>' && depth == 0) {
                ++index_;
                return;
            }
        }
    }

    /// The part after the last ":" of the name starting at the index; moves past the name.
    std::string readLocalName() {
        auto start = index_;
        while (index_ < bytes_.size()) {
            auto byte = bytes_[index_];
            if (isBlankByte(byte) || byte == '/' || byte == '>') break;
            ++index_;
        }
        auto name = text_.substr(start, index_ - start);
        auto colon = name.rfind(':');
        if (colon != std::string_view::npos) name.remove_prefix(colon + 1);
        return decodedText(viewOf(name));
    }

    /// Moves just past the ">" that ends the tag, outside quotes; whether the
    /// tag closes itself with "/".
    bool skipTag() {
        std::uint8_t quote = 0;
        // The last non-blank byte before the ending ">". Blanks are passed over, so "<a / >"
        // closes itself, while in <a b="/"> the closing quote comes last and the element stays
        // open.
        std::uint8_t lastVisible = 0;
        for (; index_ < bytes_.size(); ++index_) {
            auto byte = bytes_[index_];
            if (quote != 0) {
                if (byte == quote) quote = 0;
            } else if (byte == '"' || byte == '\'') {
                quote = byte;
            } else if (byte == '>') {
                ++index_;
                return lastVisible == '/';
            }
            if (!isBlankByte(byte)) lastVisible = byte;
        }
        // The input ended inside the tag; the element is still opened, and run() closes it.
        return false;
    }

    void open(std::string name) {
        if (++elementCount_ > limits_.maximumElements) throw XMLScanFailure(XMLScanError::tooManyElements);
        // The stack size includes the document entry, so it equals the depth the new element would
        // have. With a limit of 32 the 32nd nested element opens and the 33rd throws.
        if (static_cast<std::int64_t>(stack_.size()) > limits_.maximumDepth) throw XMLScanFailure(XMLScanError::tooDeep);
        stack_.push_back({std::move(name), {}, {}, {}});
    }

    /// Closes the nearest open element named `name` and every one inside it; a stray end tag does nothing.
    void closeNamed(const std::string& name) {
        // Stops above index 0 to spare the document entry. In "<a><b></a>" the end tag closes b,
        // then a, leaving b as a's child. Prefixes are already gone, so "</x:a>" also closes
        // "<a>".
        for (auto depth = stack_.size() - 1; depth > 0; --depth) {
            if (stack_[depth].name != name) continue;
            while (stack_.size() > depth) closeTop();
            return;
        }
    }

    ByteView bytes_;
    std::string_view text_;
    // Held by reference: the limits must outlive the scanner.
    const XMLLimits& limits_;
    std::size_t index_ = 0;
    std::vector<OpenElement> stack_;
    // Counts every element opened during the pass, not just those open now.
    std::int64_t elementCount_ = 0;
};

}  // namespace

const Element* Element::child(std::string_view wanted) const {
    for (const auto& each : children)
        if (each.name == wanted) return &each;
    return nullptr;
}

// Walks with an explicit stack. Children are pushed in reverse so that the first is popped first:
// for a(b, c), d the result is a, b, c, d. The pointers lead into this tree and are valid only
// while it stays alive and unchanged.
std::vector<const Element*> Element::descendants() const {
    std::vector<const Element*> found;
    std::vector<const Element*> waiting;
    for (auto each = children.rbegin(); each != children.rend(); ++each) waiting.push_back(&*each);
    while (!waiting.empty()) {
        const auto* next = waiting.back();
        waiting.pop_back();
        found.push_back(next);
        for (auto each = next->children.rbegin(); each != next->children.rend(); ++each) waiting.push_back(&*each);
    }
    return found;
}

const Element* Element::descendant(std::string_view wanted) const {
    for (const auto* each : descendants())
        if (each->name == wanted) return each;
    return nullptr;
}

const Element* Element::lastDescendant(std::string_view wanted) const {
    const Element* last = nullptr;
    for (const auto* each : descendants())
        if (each->name == wanted) last = each;
    return last;
}

std::vector<const Element*> Element::leafDescendants() const {
    auto all = descendants();
    std::erase_if(all, [](const Element* each) { return !each->children.empty(); });
    return all;
}

std::string Element::trimmedText() const { return vantely::trimmedText(text); }

Element parse(ByteView document, const XMLLimits& limits) {
    // Checked before scanning, so an oversized document costs no work.
    if (static_cast<std::int64_t>(document.size()) > limits.maximumBytes) throw XMLScanFailure(XMLScanError::tooLarge);
    return Scanner(document, limits).run();
}

}  // namespace vantely::LenientXML

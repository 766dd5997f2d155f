/* verinfo.cpp -- the package's version resource (RT_VERSION), made and read */
#include "verinfo.h"

#include <stdio.h>
#include <string.h>

#include "le.h"
#include "rules.h"

// Turns build settings into a version record, writes that record as a tree of nested,
// length-prefixed nodes, and reads such a tree back. PackageVersionInfo fills a VersionInfo,
// MakeVersionResource serialises it, and ParseVersionResource rebuilds one from bytes through
// ReadNode and Children. CheckVersionTexts has to run before the writing if bad text is to be
// reported, because the writer puts "?" in place of a string that is not UTF-8. Strings stay in a
// list in their stored order, so a lookup gives the first entry under a key, and "" for a missing
// key as for an empty value.
std::string VersionInfo::Get(const std::string& key) const
{
    for (const auto& s : strings)
        if (s.first == key) return s.second;
    return "";
}

std::string VersionNumberText(const uint16_t v[4])
{
    // Four parts of at most five digits, three dots and the terminator need 24 bytes, so nothing
    // is cut off.
    char buf[32];
    snprintf(buf, sizeof buf, "%u.%u.%u.%u", v[0], v[1], v[2], v[3]);
    return buf;
}

/* --- UTF-8 and UTF-16 ------------------------------------------------------ */

/* False on bytes that are not UTF-8 (overlong forms and surrogates too). */
static bool Utf8ToUtf16(const std::string& s, std::u16string* out)
{
    // On failure *out keeps what was converted before the bad byte, so callers must go by the
    // result.
    out->clear();
    for (size_t i = 0; i < s.size();) {
        unsigned char c = (unsigned char)s[i];
        // n is the number of continuation bytes the lead byte announces; a stray continuation byte
        // or 0xF8 and above gives -1.
        int n = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : -1;
        // The lead byte and its n followers must all be present, which keeps s[i + k] below inside
        // the string.
        if (n < 0 || s.size() - i <= (size_t)n) return false;
        uint32_t cp = n == 0 ? c : c & (0x3F >> n);
        for (int k = 1; k <= n; k++) {
            unsigned char d = (unsigned char)s[i + k];
            if ((d & 0xC0) != 0x80) return false;
            cp = cp << 6 | (d & 0x3F);
        }
        // The least code point that needs n continuation bytes; anything lower is an overlong
        // form, such as C0 80 for 0.
        static const uint32_t kLeast[4] = {0, 0x80, 0x800, 0x10000};
        if (cp < kLeast[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        if (cp >= 0x10000) {
            // U+1F600 leaves 0xF600 here: its top ten bits, 0x3D, give D83D and its low ten,
            // 0x200, give DE00.
            cp -= 0x10000;
            out->push_back((char16_t)(0xD800 | cp >> 10));
            out->push_back((char16_t)(0xDC00 | (cp & 0x3FF)));
        } else {
            out->push_back((char16_t)cp);
        }
        i += n + 1;
    }
    return true;
}

/* Unpaired surrogates become U+FFFD. */
static std::string Utf16ToUtf8(const std::u16string& s)
{
    std::string out;
    for (size_t i = 0; i < s.size(); i++) {
        uint32_t cp = s[i];
        // A high surrogate counts as a pair only with a low one right after it; the ++i then
        // consumes that second unit, so it is not met again as unpaired.
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF)
            cp = 0x10000 + ((cp - 0xD800) << 10) + (s[++i] - 0xDC00);
        else if (cp >= 0xD800 && cp <= 0xDFFF)
            cp = 0xFFFD;
        if (cp < 0x80) {
            out += (char)cp;
        } else if (cp < 0x800) {
            out += (char)(0xC0 | cp >> 6);
            out += (char)(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += (char)(0xE0 | cp >> 12);
            out += (char)(0x80 | ((cp >> 6) & 0x3F));
            out += (char)(0x80 | (cp & 0x3F));
        } else {
            out += (char)(0xF0 | cp >> 18);
            out += (char)(0x80 | ((cp >> 12) & 0x3F));
            out += (char)(0x80 | ((cp >> 6) & 0x3F));
            out += (char)(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

/* --- what a package says of itself ---------------------------------------- */

/* Digit form "1.0.2" as numbers; false for any other form. */
static bool DigitVersion(const std::string& v, uint16_t out[4])
{
    // Returns before out is touched, so the caller's numbers survive a version of another form.
    if (!CheckBiosVersionForm(v).empty() || v.empty() || v[0] < '0' || v[0] > '9') return false;
    int k = 0;
    // Parts the text does not give stay 0: "1.0.2" becomes 1, 0, 2, 0.
    out[0] = out[1] = out[2] = out[3] = 0;
    for (char c : v) {
        if (c == '.') k++;
        else out[k] = (uint16_t)(out[k] * 10 + (c - '0'));
    }
    return true;
}

VersionInfo PackageVersionInfo(const BuildSettings& s)
{
    VersionInfo v;
    std::string bios = s.biosInfo.empty() ? "" : IdentityVersion(s.biosInfo);
    std::string system = s.biosInfo.empty() ? "" : IdentitySystemId(s.biosInfo);
    std::string version = bios;
    // A BIOS version 1.0.2 with ME version 14.1 reads "1.0.2, ME 14.1"; without the BIOS version
    // it is "ME 14.1".
    if (!s.meVersion.empty()) version += (version.empty() ? "ME " : ", ME ") + s.meVersion;
    std::string product = "BIOS update" + (system.empty() ? "" : " for " + system);
    // Only the last extension goes: "a.b.exe" gives "a.b". With no dot, find_last_of returns npos
    // and the whole name is kept.
    std::string internal = s.outputName.substr(0, s.outputName.find_last_of('.'));
    // Only the BIOS version feeds the numeric fields. When it is not in digit form they keep their
    // initial values, and the FileVersion text alone carries it.
    if (DigitVersion(bios, v.fileVersion)) memcpy(v.productVersion, v.fileVersion, sizeof v.fileVersion);
    char table[9];
    // The table name and the translation below must state the same language and code page, since
    // readers build the name of the string table from the translation.
    snprintf(table, sizeof table, "%04x%04x", VERSION_LANGUAGE, VERSION_CODE_PAGE);
    v.table = table;
    v.translations.push_back(VERSION_LANGUAGE | (uint32_t)VERSION_CODE_PAGE << 16);
    const std::pair<const char*, std::string> all[] = {
        {"CompanyName", s.vendor},
        {"FileDescription", product},
        {"FileVersion", version},
        {"InternalName", internal},
        {"LegalCopyright", s.copyright},
        {"OriginalFilename", s.outputName},
        {"ProductName", product},
        {"ProductVersion", version},
        /* pkgtool's own version: Comments is the key meant for free
         * information (PrivateBuild and SpecialBuild belong to builds
         * flagged as such in the fixed part). */
        {"Comments", s.toolVersion.empty() ? "" : "Built by pkgtool " + s.toolVersion}};
    // An empty value gets no node at all, so the resource has no blank entries.
    for (const auto& a : all)
        if (!a.second.empty()) v.strings.emplace_back(a.first, a.second);
    return v;
}

// Returns the first fault, led by the key it concerns, or "" when every string passes. The UTF-8
// test comes first, so CheckRecordText gets only well-formed text.
std::string CheckVersionTexts(const VersionInfo& v)
{
    for (const auto& s : v.strings) {
        std::u16string w;
        if (!Utf8ToUtf16(s.second, &w)) return s.first + " \"" + s.second + "\" is not UTF-8 text";
        std::string why = CheckRecordText(s.second);
        if (!why.empty()) return s.first + " " + why;
    }
    return "";
}

/* --- writing ------------------------------------------------------------------ */

static void Put16(Bytes& b, uint32_t v)
{
    // Low byte first, the order in which the resource stores its numbers; Put32 relies on it by
    // writing the low half first.
    b.push_back((uint8_t)v);
    b.push_back((uint8_t)(v >> 8));
}
static void Put32(Bytes& b, uint32_t v)
{
    Put16(b, v & 0xFFFF);
    Put16(b, v >> 16);
}
static void Align4(Bytes& b)
{
    while (b.size() % 4) b.push_back(0);
}
static void PutText(Bytes& b, const std::u16string& s)
{
    for (char16_t c : s) Put16(b, c);
    Put16(b, 0);
}

/* One node: wLength, wValueLength, wType, key, value, children (each
 * 32-bit aligned); wLength counts no padding after the node's end. */
struct NodeWriter {
    Bytes& b;
    // An offset and not a pointer, because the vector may move its bytes as children are appended.
    size_t start;
    NodeWriter(Bytes& out, const char* key, uint32_t valueLength, uint32_t type) : b(out)
    {
        // Padding goes in before start is taken, so it belongs to the parent's length and not to
        // this node's. Alignment counts from the start of the buffer, which therefore must hold
        // the resource from its first byte.
        Align4(b);
        start = b.size();
        // A placeholder for wLength, known only once the value and children are written; End fills
        // it in.
        Put16(b, 0);
        Put16(b, valueLength);
        Put16(b, type);
        for (const char* k = key; *k; k++) Put16(b, (unsigned char)*k);
        Put16(b, 0);
        Align4(b);
    }
    bool End()
    {
        // Call this after the node's last child and before the next sibling, or the length comes
        // out wrong. A Translation with one entry has 6 bytes of header, 24 of key, 2 of padding
        // and 4 of value: 36.
        size_t n = b.size() - start;
        b[start] = (uint8_t)n;
        b[start + 1] = (uint8_t)(n >> 8);
        // wLength has 16 bits; a longer node has had its length cut to the low half, and the bytes
        // are unusable.
        return n <= 0xFFFF;
    }
};

// False when some node outgrows its 16-bit length; *out is filled even then and must be discarded.
bool MakeVersionResource(const VersionInfo& v, Bytes* out)
{
    Bytes& b = *out;
    b.clear();
    bool fits = true;
    NodeWriter root(b, "VS_VERSION_INFO", 52, 0);
    const uint32_t fixed[13] = {0xFEEF04BDu, 0x00010000u,
                                (uint32_t)v.fileVersion[0] << 16 | v.fileVersion[1],
                                (uint32_t)v.fileVersion[2] << 16 | v.fileVersion[3],
                                (uint32_t)v.productVersion[0] << 16 | v.productVersion[1],
                                (uint32_t)v.productVersion[2] << 16 | v.productVersion[3],
                                0x3F, 0, v.fileOS, v.fileType, 0, 0, 0};
    for (uint32_t w : fixed) Put32(b, w);
    {
        NodeWriter sfi(b, "StringFileInfo", 0, 1);
        NodeWriter table(b, v.table.c_str(), 0, 1);
        for (const auto& s : v.strings) {
            std::u16string w;
            if (!Utf8ToUtf16(s.second, &w)) w.assign(1, u'?');
            // The value length of a text node counts 16-bit units with the terminator, so "1.0.2"
            // gives 6.
            NodeWriter str(b, s.first.c_str(), (uint32_t)w.size() + 1, 1);
            PutText(b, w);
            fits &= str.End();
        }
        // The inner node is closed first; if it is too long the outer length stays unset, which
        // does no harm as the result is already false.
        fits &= table.End() && sfi.End();
    }
    {
        NodeWriter vfi(b, "VarFileInfo", 0, 1);
        // This value is binary, so its length counts bytes, four for each translation.
        NodeWriter var(b, "Translation", 4 * (uint32_t)v.translations.size(), 0);
        for (uint32_t t : v.translations) Put32(b, t);
        fits &= var.End() && vfi.End();
    }
    return root.End() && fits;
}

/* --- reading ------------------------------------------------------------------ */

struct Node {
    // Offsets from the start of the resource, not from the parent, so alignment can be computed on
    // them directly.
    size_t at = 0, end = 0;       /* the node's bytes */
    uint32_t valueLength = 0, type = 0;
    std::u16string key;
    size_t valueAt = 0, valueBytes = 0;
    size_t childrenAt = 0;        /* children from here to `end` */
};

/* The node at `at`, inside [at, limit); its value is text (wType 1: its
 * length counts 16-bit units) or bytes. */
static bool ReadNode(const uint8_t* p, size_t at, size_t limit, Node* n, std::string* why)
{
    if (at + 6 > limit) {
        *why = "a node runs past its parent";
        return false;
    }
    uint32_t len = Get16(p + at);
    n->at = at;
    n->end = at + len;
    n->valueLength = Get16(p + at + 2);
    n->type = Get16(p + at + 4);
    // The minimum of 6 covers the header just read and makes Children advance at every step, so a
    // zero length cannot loop forever.
    if (len < 6 || n->end > limit) {
        *why = "a node's length " + std::to_string(len) + " does not fit its parent";
        return false;
    }
    n->key.clear();
    size_t k = at + 6;
    // The bound is the node's own end, so a key without a terminator cannot run into the next
    // node.
    for (; k + 2 <= n->end && Get16(p + k) != 0; k += 2) n->key.push_back((char16_t)Get16(p + k));
    if (k + 2 > n->end) {
        *why = "a node's key is not terminated inside it";
        return false;
    }
    if (n->type > 1) {
        *why = "node \"" + Utf16ToUtf8(n->key) + "\" has type " + std::to_string(n->type) + " (0 or 1)";
        return false;
    }
    // Rounds up to a multiple of four past the terminator: the root's is at 36, so its value
    // starts at 40.
    n->valueAt = (k + 2 + 3) & ~(size_t)3;
    n->valueBytes = n->type == 1 ? 2 * (size_t)n->valueLength : n->valueLength;
    // A node without a value may end before the aligned offset, so the position matters only when
    // there are bytes to read.
    if (n->valueAt + n->valueBytes > n->end && n->valueBytes > 0) {
        *why = "the value of \"" + Utf16ToUtf8(n->key) + "\" runs past its node";
        return false;
    }
    // May lie past end when the node has no children; the loop in Children then does not run.
    n->childrenAt = (n->valueAt + n->valueBytes + 3) & ~(size_t)3;
    return true;
}

/* Calls `each` for every child node of `parent`. */
template <class F>
static bool Children(const uint8_t* p, const Node& parent, std::string* why, F each)
{
    // Stops at the first damaged node or when the callback refuses one; in both cases *why has
    // been set by whoever failed.
    for (size_t at = parent.childrenAt; at < parent.end;) {
        Node c;
        if (!ReadNode(p, at, parent.end, &c, why) || !each(c)) return false;
        at = (c.end + 3) & ~(size_t)3;
    }
    return true;
}

static bool IsHex8(const std::u16string& k)
{
    if (k.size() != 8) return false;
    for (char16_t c : k)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
    return true;
}

// On failure *v may hold what was read up to the fault, so use it only when the result is true.
bool ParseVersionResource(const uint8_t* p, size_t n, VersionInfo* v, std::string* why)
{
    *v = VersionInfo();
    v->fileOS = v->fileType = 0;
    Node root;
    if (n > 0xFFFF + 3) n = 0xFFFF + 3;     /* no length reaches further */
    if (!ReadNode(p, 0, n, &root, why)) return false;
    if (root.key != u"VS_VERSION_INFO" || root.type != 0) {
        *why = "the root is not VS_VERSION_INFO";
        return false;
    }
    // The size is tested first, so the signature and the fields read below lie inside the value
    // that ReadNode has bounded.
    if (root.valueBytes != 52 || Get16(p + root.valueAt) != 0x04BD || Get16(p + root.valueAt + 2) != 0xFEEF) {
        *why = "the fixed part (VS_FIXEDFILEINFO) is not 52 bytes with the signature 0xFEEF04BD";
        return false;
    }
    const uint8_t* f = p + root.valueAt;
    // The DWORDs are little-endian, so the higher part sits two bytes in: file version parts 0 to
    // 3 come from offsets 10, 8, 14 and 12.
    for (int i = 0; i < 4; i++) {
        /* Each DWORD holds two parts, the higher one first. */
        v->fileVersion[i] = (uint16_t)Get16(f + 8 + 4 * (i / 2) + 2 * (1 - i % 2));
        v->productVersion[i] = (uint16_t)Get16(f + 16 + 4 * (i / 2) + 2 * (1 - i % 2));
    }
    v->fileOS = Get16(f + 32) | Get16(f + 34) << 16;
    v->fileType = Get16(f + 36) | Get16(f + 38) << 16;
    int tables = 0;
    return Children(p, root, why, [&](const Node& c) {
        if (c.key == u"StringFileInfo") {
            return Children(p, c, why, [&](const Node& t) {
                if (!IsHex8(t.key)) {
                    *why = "string table \"" + Utf16ToUtf8(t.key) + "\" is not named by eight hex digits";
                    return false;
                }
                // Only the first table's name is kept, while the strings of further tables are
                // appended to the same list; a lookup by key thus prefers the first table.
                if (tables++ == 0) v->table = Utf16ToUtf8(t.key);
                return Children(p, t, why, [&](const Node& s) {
                    if (s.type != 1) {
                        *why = "string \"" + Utf16ToUtf8(s.key) + "\" is not text (type 0)";
                        return false;
                    }
                    std::u16string text;
                    // The text ends at the first zero unit or at the end of the value, so a
                    // missing terminator is accepted.
                    for (size_t k = 0; k + 2 <= s.valueBytes && Get16(p + s.valueAt + k); k += 2)
                        text.push_back((char16_t)Get16(p + s.valueAt + k));
                    v->strings.emplace_back(Utf16ToUtf8(s.key), Utf16ToUtf8(text));
                    return true;
                });
            });
        }
        if (c.key == u"VarFileInfo") {
            return Children(p, c, why, [&](const Node& var) {
                if (var.key != u"Translation" || var.type != 0 || var.valueBytes % 4 != 0) {
                    *why = "VarFileInfo holds \"" + Utf16ToUtf8(var.key) +
                           "\", not a Translation of 4-byte entries";
                    return false;
                }
                // The length was checked to be a multiple of four, so each step reads a whole
                // entry: language in the low half, code page in the high half, as
                // PackageVersionInfo packs them.
                for (size_t k = 0; k < var.valueBytes; k += 4)
                    v->translations.push_back(Get16(p + var.valueAt + k) | Get16(p + var.valueAt + k + 2) << 16);
                return true;
            });
        }
        *why = "VS_VERSION_INFO holds \"" + Utf16ToUtf8(c.key) + "\", neither StringFileInfo nor VarFileInfo";
        return false;
    });
}

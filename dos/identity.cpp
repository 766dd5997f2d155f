/* identity.cpp -- identity records, version ranking and the rule table */
#include "identity.h"

#include <stddef.h>
#include <string.h>

/* The refusals' texts are kept word for word, their slips ("and exit the
 * flash!", "thehe", "verison") included: users and their batch logs know a
 * run's outcome by them. */
const char kMsgSystemIdDiffers[] = "\nThe system ID is different. and exit the flash!";

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

/* Rank 0..3 for 'A', 'X', 'Z' and a digit; -1 for any other first char.
 * A lower rank ranks higher (A above X above Z): the fixed order by which
 * machines' ROM versions and stored packages' versions are compared. */
int Form(char c)
{
    if (c == 'A') return 0;
    if (c == 'X') return 1;
    if (c == 'Z') return 2;
    if (IsDigit(c)) return 3;
    return -1;
}

/* A letter form is exactly three characters (A03), a digit form at least
 * five (1.0.2); a letter of either case counts here, so "a03" passes this
 * and fails on its first character instead (Form). */
bool BadLength(const char* v)
{
    size_t n = strlen(v);
    return n == 0 || (IsLetter(v[0]) && n != 3) || (IsDigit(v[0]) && n < 5);
}

/* The number of '.'-separated components of v. */
int Components(const char* v)
{
    int n = 1;
    for (; *v; v++) n += *v == '.';
    return n;
}

/* Component i of v by its leading digits, taken whole: a cut would hide
 * the difference of 1.0.100 and 1.0.101.  A version field holds at most 9
 * characters, so the value fits. */
uint32_t Component(const char* v, int i)
{
    for (; i > 0 && *v; v++) i -= *v == '.';
    uint32_t n = 0;
    for (; IsDigit(*v); v++) n = n * 10 + (uint32_t)(*v - '0');
    return n;
}

const char kHex[] = "0123456789ABCDEF";

}  // namespace

/* The fields' places, a byte each: pkgtool's table with names would cost
 * the program room. */
#define IDENTITY_SLOT(name, width) {offsetof(BiosInfo, name), width},
static const struct { unsigned char offset, width; } kSlots[IDENTITY_FIELDS] = {IDENTITY_FIELD_LIST(IDENTITY_SLOT)};
#undef IDENTITY_SLOT

unsigned strToStruct(const char* text, BiosInfo* info)
{
    char* base = (char*)info;
    unsigned cut = 0;
    int field = 0, k = 0;
    for (int i = 0; i < IDENTITY_SIZE - 1 && text[i]; i++) {
        if (text[i] == '$') {
            field++;
            k = 0;
        } else if (field >= 1 && field <= IDENTITY_FIELDS) {
            if (k < kSlots[field - 1].width - 1) base[kSlots[field - 1].offset + k++] = text[i];
            else cut |= 1u << (field - 1);
        }
    }
    return cut;
}

/* Forms of different component counts are not compared: -4, which the
 * rules take for a malformed new version, so 10.20 after 1.0.2 needs
 * FORCEIT.  A digit form has at most three components. */
int16_t CompareDigitVersion(const char* newVer, const char* curVer)
{
    if (Components(newVer) != Components(curVer)) return -4;
    for (int i = 0; i < 3; i++) {
        uint32_t x = Component(newVer, i), y = Component(curVer, i);
        if (x != y) return x > y ? 1 : -1;
    }
    return 0;
}

/* A cut version counts as one of a wrong length. */
static int16_t CompareVersions(const char* newVer, bool newCut, const char* curVer, bool curCut)
{
    if (newCut || BadLength(newVer)) return -3;
    if (curCut || BadLength(curVer)) return -2;
    int n = Form(newVer[0]), c = Form(curVer[0]);
    if (n < 0) return -3;
    if (c < 0) return -2;
    if (n == 3 && c == 3) return CompareDigitVersion(newVer, curVer);
    /* Not ordered: they count as the same version (0), refused as such
     * unless FORCEIT. */
    if ((n == 2 && c == 3) || (n == 3 && c == 2)) return 0;
    if (n != c) return n < c ? 1 : -1;
    int d = strcmp(newVer, curVer);
    return d > 0 ? 1 : d < 0 ? -1 : 0;
}

int16_t compareVeltrixVersion(const char* newVer, const char* curVer)
{
    return CompareVersions(newVer, false, curVer, false);
}

int16_t CompareIdentityVersions(const Identity* nw, const Identity* cur)
{
    return CompareVersions(nw->info.szBiosVersion, nw->cut & CUT_BIOS_VERSION,
                           cur->info.szBiosVersion, cur->cut & CUT_BIOS_VERSION);
}

void SplitIdentity(const char* text, Identity* id)
{
    memset(id, 0, sizeof *id);
    id->cut = strToStruct(text, &id->info);
}

int SameSystem(const Identity* a, const Identity* b)
{
    return !((a->cut | b->cut) & CUT_SYSTEM_ID) && strcmp(a->info.szSystemId, b->info.szSystemId) == 0;
}

/* Every '$' of the 128 bytes counts, a byte of the raw word too; only the
 * hex word field then differs, and nothing compares it.  "%04X", upper
 * case: the form the identities in packages' records are written in. */
void IdentityToText(const unsigned char raw[IDENTITY_SIZE], char text[IDENTITY_SIZE])
{
    int behind = 0;
    for (int i = 0; i < IDENTITY_SIZE; i++)
        if (raw[i] == '$') behind = i + 1;
    memset(text, 0, IDENTITY_SIZE);
    if (behind == 0 || behind + 4 > IDENTITY_SIZE - 1) return;
    int n = 0;
    while (n < behind && raw[n]) {
        text[n] = (char)raw[n];
        n++;
    }
    unsigned word = raw[behind] | (unsigned)raw[behind + 1] << 8;
    for (int s = 12; s >= 0; s -= 4) text[n++] = kHex[(word >> s) & 0xF];
}


Verdict VersionDecision(int16_t result, int16_t factory, int16_t forceit)
{
    switch (result) {
    case 1:
        return {NULL, 1};
    case 0:
        if (factory) return {"\nFACTORY Mode,You can't write thehe same BIOS version.\n", 0};
        if (forceit) return {"\nFORCEIT is checked,You are trying to write a same BIOS version to the system!", 1};
        return {"\nYou can't write the same BIOS version.\n", 0};
    case -1:
        if (forceit) return {"\nFORCEIT is checked, The new BIOS version is low, It will be flashed.", 1};
        return {"\nThe new BIOS version is too low!\n", 0};
    case -2:
        if (factory || forceit) return {"\nFORCEIT or FACTORY is checked, It will be flashed.", 1};
        return {"\nThe old BIOS verison format is wrong!\n", 0};
    default:   /* -3, -4 */
        if (forceit) return {"\nFORCEIT is checked, The new BIOS version will be flashed.", 1};
        return {"\nThe BIOS verison format is wrong!\n", 0};
    }
}


/* fields.cpp -- the tables of the option record's and the identity's fields */
#include "fields.h"

#include <string.h>

#include "setinfo.h"

// Expands the field lists of fields.h into descriptor tables, through which the functions below
// read a record's bytes by offset and width.
#define RECORD_TEXT_ROW(name, width, kind, key, source) \
    {#name, (uint16_t)offsetof(SetInfo, name), (uint16_t)(width), (uint8_t)(kind), key, source},
const FieldDesc kRecordTexts[RECORD_TEXT_COUNT] = {RECORD_TEXT_LIST(RECORD_TEXT_ROW)};
#undef RECORD_TEXT_ROW

#define IDENTITY_FIELD_ROW(name, width) \
    {#name, (uint16_t)offsetof(BiosInfo, name), (uint16_t)(width), (uint8_t)FIELD_IDENTITY_PART, NULL, NULL},
const FieldDesc kIdentityFields[IDENTITY_FIELDS] = {IDENTITY_FIELD_LIST(IDENTITY_FIELD_ROW)};
#undef IDENTITY_FIELD_ROW

int RecordTextByKey(const char* key)
{
    // The rows follow the list that also makes RecordTextIndex, so i is a TEXT_ value.
    for (int i = 0; i < RECORD_TEXT_COUNT; i++)
        if (strcmp(kRecordTexts[i].key, key) == 0) return i;
    return -1;
}

size_t FieldTextLength(const void* record, const FieldDesc& f)
{
    const char* p = FieldIn(record, f);
    // The search stays inside the field: 20 bytes of szMEVersion without a 0 give 20, which
    // FieldTerminated reports as unterminated.
    const void* end = memchr(p, 0, f.width);
    return end ? (size_t)((const char*)end - p) : f.width;
}

int FieldTerminated(const void* record, const FieldDesc& f)
{
    return FieldTextLength(record, f) < f.width;
}

size_t ControlCharacterAt(const char* text, size_t n)
{
    for (size_t i = 0; i < n; i++) {
        // Where char is signed, bytes from 0x80 up would be negative and pass for control
        // characters.
        unsigned char c = (unsigned char)text[i];
        if (c < 0x20 || c == 0x7F) return i;
    }
    return n;
}

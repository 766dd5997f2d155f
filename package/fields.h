/* fields.h -- the option record's text fields and the identity's fields
 *
 * Each list names its fields once, in the order of the record: X(name,
 * width, ...) per field.  The records are laid out from them, and so are
 * the tables pkgtool walks to print, compare, write and read them; the
 * tables live in fields.cpp, which the DOS program does not link.
 */
#ifndef FLASHPACK_FIELDS_H
#define FLASHPACK_FIELDS_H

#include <stddef.h>
#include <stdint.h>

#include "pkglimits.h"

/* What a text field holds, which decides the rules it follows beyond
 * fitting its width and holding no control character. */
enum FieldKind {
    FIELD_WIN_PROGRAM,   /* a program of the Windows tools, run by the Windows program */
    FIELD_DOS_COMMAND,   /* the DOS flash command's program and words, in the DOS tools */
    FIELD_IMAGE_NAME,    /* the image's file name in its payload */
    FIELD_IDENTITY,      /* an identity text: seven '$'-led fields */
    FIELD_VERSION,       /* a version text */
    FIELD_IDENTITY_PART  /* one field of an identity */
};

/* The option record's texts behind dwOption: name, width, kind, the
 * setting's key (package.ini and build's option) and what build fills
 * the field from.  The widths are those of the 1452-byte record stored
 * packages carry (setinfo.h checks the offsets). */
#define RECORD_TEXT_LIST(X)                                                       \
    X(szAutoExecFile, 520, FIELD_WIN_PROGRAM, "flasher", "--flasher")             \
    X(szAutoExecFileDOS, 520, FIELD_DOS_COMMAND, "dos-flasher", "--dos-flasher")  \
    X(szBinFile, 260, FIELD_IMAGE_NAME, "image", "the image's name")              \
    X(szBiosInfo, IDENTITY_SIZE, FIELD_IDENTITY, "bios-info", "--bios-info")      \
    X(szMEVersion, 20, FIELD_VERSION, "me-version", "--me-version")

/* The identity record's fields as the DOS program splits an identity into
 * them: name, width. */
#define IDENTITY_FIELD_LIST(X)                                                          \
    X(szTag, IDENTITY_FIELD_SIZE) X(szItem2, IDENTITY_FIELD_SIZE)                       \
    X(szBiosVersion, IDENTITY_FIELD_SIZE) X(szItem4, IDENTITY_FIELD_SIZE)               \
    X(szItem5, IDENTITY_FIELD_SIZE) X(szSystemId, IDENTITY_SYSTEM_ID_SIZE)              \
    X(szHexWord, IDENTITY_FIELD_SIZE)

#define RECORD_TEXT_MEMBER(name, width, kind, key, source) char name[width];
#define IDENTITY_FIELD_MEMBER(name, width) char name[width];
#define RECORD_TEXT_INDEX(name, width, kind, key, source) TEXT_##name,
#define IDENTITY_FIELD_INDEX(name, width) IDENTITY_##name,
enum RecordTextIndex { RECORD_TEXT_LIST(RECORD_TEXT_INDEX) RECORD_TEXT_COUNT };
enum IdentityFieldIndex { IDENTITY_FIELD_LIST(IDENTITY_FIELD_INDEX) IDENTITY_FIELDS };
#undef RECORD_TEXT_INDEX
#undef IDENTITY_FIELD_INDEX

struct BiosInfo {
    IDENTITY_FIELD_LIST(IDENTITY_FIELD_MEMBER)
};
static_assert(sizeof(BiosInfo) == 80, "BiosInfo is 80 bytes");

/* One field of a record: its name, where it lies in the record, its width
 * with the terminator, its kind; for the option record's texts also the
 * setting's key and what build fills it from (null for the identity's). */
struct FieldDesc {
    const char* name;
    uint16_t offset;
    uint16_t width;
    uint8_t kind;
    const char* key;
    const char* source;
};

extern const FieldDesc kRecordTexts[RECORD_TEXT_COUNT];
extern const FieldDesc kIdentityFields[IDENTITY_FIELDS];

/* The option record's text whose setting has this key, or -1. */
int RecordTextByKey(const char* key);

/* The field `f` of the record at `record`. */
static inline const char* FieldIn(const void* record, const FieldDesc& f)
{
    return (const char*)record + f.offset;
}

/* The length of its text: up to its terminator, at most its width. */
size_t FieldTextLength(const void* record, const FieldDesc& f);

/* Whether the text ends inside its field. */
int FieldTerminated(const void* record, const FieldDesc& f);

/* The first control character of n bytes of text (below 0x20, or DEL),
 * which a text must not hold: it would reach a command line or a console.
 * Its offset, or n when there is none. */
size_t ControlCharacterAt(const char* text, size_t n);

#endif

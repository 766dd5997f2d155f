/* ownfolder.cpp -- the program's folders of its own (CreateOwnFolder) under
 * Wine, for wine_ownfolder.py: prints "ok NAME" or "FAIL NAME: WHY" per
 * check.  Wine keeps no ACL on its files, so the descriptor is checked as
 * the program builds it, ACE by ACE, not read back from the folder.
 *
 *   ownfolder DIR TAKEN LINK MISSING
 * DIR: an empty folder to make folders in (ending in a backslash); TAKEN: a
 * folder that exists; LINK: a link to a folder outside; MISSING: a path
 * whose parent does not exist.
 */
#include <windows.h>

#include <stdio.h>
#include <string.h>
#include <wchar.h>

#include "fsutil.h"

// Turns 1 at the first failed check and stays so; it becomes the exit code, while 2 stands for a
// wrong argument count.
static int g_failed;

// The error number is whatever the thread last set, so it explains a failure only where the
// condition itself ends in a failing system call.
static void Check(const char* name, int ok, const char* why = "")
{
    if (ok)
        printf("ok %s\n", name);
    else
        printf("FAIL %s: %s (error %lu)\n", name, why, (unsigned long)GetLastError());
    g_failed |= !ok;
}

// A SID that can't be built counts as no match.
static int SameSid(PSID sid, WELL_KNOWN_SID_TYPE type)
{
    BYTE buf[SECURITY_MAX_SID_SIZE];
    DWORD n = sizeof buf;
    return CreateWellKnownSid(type, NULL, buf, &n) && EqualSid(sid, buf);
}

static void CheckDescriptor()
{
    PSECURITY_DESCRIPTOR sd = OwnFolderDescriptor();
    Check("descriptor built", sd != nullptr);
    // The remaining checks all read the descriptor, so there is nothing more to test without it.
    if (!sd) return;
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    GetSecurityDescriptorControl(sd, &control, &revision);
    // Without this bit, inheritable entries of the parent folder could be merged into the list and
    // widen it.
    Check("dacl protected from inheritance", (control & SE_DACL_PROTECTED) != 0);
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    // A DACL can be present and yet null, which grants everyone full access, so the pointer is
    // tested as well as the flag.
    Check("dacl present", GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted) && present && dacl);
    if (!dacl) return;
    ACL_SIZE_INFORMATION info = {};
    GetAclInformation(dacl, &info, sizeof info, AclSizeInformation);
    Check("three entries", info.AceCount == 3);
    // The generic rights are listed too, because an entry may carry them unmapped, without any of
    // the specific file bits.
    const DWORD writes = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA | FILE_WRITE_ATTRIBUTES | FILE_DELETE_CHILD |
                         DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;
    int system = 0, admins = 0, users = 0, other = 0;
    for (DWORD i = 0; i < info.AceCount; i++) {
        ACCESS_ALLOWED_ACE* ace = nullptr;
        // A deny entry, or one that can't be read, lands in `other` and so fails the final check.
        if (!GetAce(dacl, i, (void**)&ace) || ace->Header.AceType != ACCESS_ALLOWED_ACE_TYPE) {
            other++;
            continue;
        }
        // The SID lies inside the entry itself, starting at this field.
        PSID sid = (PSID)&ace->SidStart;
        // Both flags are needed: one passes the entry on to files, the other to subfolders.
        int inherits = (ace->Header.AceFlags & (OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE)) ==
                       (OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE);
        if (SameSid(sid, WinLocalSystemSid) && ace->Mask == FILE_ALL_ACCESS && inherits)
            system++;
        else if (SameSid(sid, WinBuiltinAdministratorsSid) && ace->Mask == FILE_ALL_ACCESS && inherits)
            admins++;
        else if (SameSid(sid, WinBuiltinUsersSid) && (ace->Mask & writes) == 0 &&
                 (ace->Mask & (FILE_GENERIC_READ | FILE_GENERIC_EXECUTE)) == (FILE_GENERIC_READ | FILE_GENERIC_EXECUTE) &&
                 inherits)
            users++;
        else
            other++;
    }
    // Exact counts also catch repeats: two entries for SYSTEM and none for Users still make three.
    Check("SYSTEM and Administrators full control, Users read and run only, all inherited",
          system == 1 && admins == 1 && users == 1 && other == 0);
    LocalFree(sd);
}

int wmain(int argc, wchar_t** argv)
{
    if (argc != 5) return 2;
    CheckDescriptor();

    wchar_t a[MAX_PATH], b[MAX_PATH];
    HANDLE ha, hb;
    Check("made", CreateOwnFolder(argv[1], L"_", a, &ha) && CreateOwnFolder(argv[1], L"_", b, &hb));
    printf("made %ls\nmade %ls\n", a, b);
    Check("two names differ", wcscmp(a, b) != 0);
    size_t n = wcslen(a);
    // 22 is 1 for the prefix, 16 digits, 4 for ".tmp" and 1 for the backslash.
    Check("name: prefix, 16 digits, .tmp, backslash",
          n == wcslen(argv[1]) + 22 && a[wcslen(argv[1])] == L'_' && wcscmp(a + n - 5, L".tmp\\") == 0);
    wchar_t bare[MAX_PATH], moved[MAX_PATH];
    wcscpy(bare, a);
    bare[n - 1] = 0;
    swprintf(moved, MAX_PATH, L"%lsmoved", argv[1]);
    // Tried while the folder is still empty, so a refusal comes from the open handle and not from
    // contents.
    Check("held: not removed", !RemoveDirectoryW(bare), "removed while held");
    Check("held: not renamed", !MoveFileW(bare, moved), "renamed while held");
    wchar_t file[MAX_PATH];
    swprintf(file, MAX_PATH, L"%lsx.bin", a);
    HANDLE f = CreateFileW(file, GENERIC_WRITE, 0, NULL, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, NULL);
    Check("held: files made inside", f != INVALID_HANDLE_VALUE);
    if (f != INVALID_HANDLE_VALUE) CloseHandle(f);
    // RemoveDirectoryW takes only an empty folder, so the file must go before the last removal.
    DeleteFileW(file);
    CloseHeld(&ha);
    CloseHeld(&hb);
    Check("let go: removed", RemoveDirectoryW(bare));

    HANDLE h;
    SetLastError(0);
    Check("a folder that exists is not taken", !CreateFolderHeld(argv[2], nullptr, &h) && h == INVALID_HANDLE_VALUE);
    Check("a link is not taken", !CreateFolderHeld(argv[3], nullptr, &h) && h == INVALID_HANDLE_VALUE);
    // The left side runs first, so GetLastError reads what the failed call left; `a` is only
    // scratch by now.
    Check("a missing parent fails", !CreateOwnFolder(argv[4], L"_", a, &h) &&
                                        (GetLastError() == ERROR_PATH_NOT_FOUND || GetLastError() == ERROR_FILE_NOT_FOUND));
    return g_failed;
}

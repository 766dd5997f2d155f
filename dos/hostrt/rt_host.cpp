/* rt_host.cpp -- the DOS runtime surface on Linux, for tests
 *
 * Files and console are the C library's.  The BIOS area comes from the file
 * that FLASHDOS_BIOS names (zeros without one), keys from standard input,
 * child programs from the current folder by case-insensitive names, and a
 * restart is a marked exit with code RT_HOST_RESTART_CODE.
 */
#include "dosrt.h"
#include "pkglimits.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

/* A code the DOS program never ends with (0 or 1), so tests tell a restart. */
enum { RT_HOST_RESTART_CODE = 77 };

struct rt_block {
    uint32_t size;
    unsigned char data[1];
};

int rt_getkey(void)
{
    fflush(stdout);
    int c = getchar();
    return c == EOF ? -1 : c;
}

void rt_beep(void) { fputs("[beep]\n", stderr); }
void rt_delay_ms(unsigned) {}
void rt_sleep_s(unsigned) {}

int rt_file_exists(const char* name)
{
    struct stat st;
    if (stat(name, &st) != 0 || !S_ISREG(st.st_mode)) return 0;
    return RT_FILE_FOUND | ((st.st_mode & S_IWUSR) ? 0 : RT_ATTR_READONLY);
}

uint32_t rt_disk_free(uint32_t* cluster)
{
    struct statvfs fs;
    *cluster = 1;
    if (statvfs(".", &fs) != 0 || fs.f_frsize == 0) return 0xFFFFFFFFu;
    *cluster = (uint32_t)fs.f_frsize;
    unsigned long long n = (unsigned long long)fs.f_bavail * fs.f_frsize;
    return n > 0xFFFFFFFFull ? 0xFFFFFFFFu : (uint32_t)n;
}

rt_block* rt_block_alloc(uint32_t size)
{
    rt_block* b = (rt_block*)malloc(sizeof(rt_block) + size);
    if (b) b->size = size;
    return b;
}

void rt_block_free(rt_block* b) { free(b); }

void rt_block_fill(rt_block* b, uint8_t value, uint32_t n)
{
    memset(b->data, value, n < b->size ? n : b->size);
}

uint32_t rt_block_read(rt_block* b, uint32_t n, FILE* f)
{
    return (uint32_t)fread(b->data, 1, n < b->size ? n : b->size, f);
}

uint32_t rt_block_write(const rt_block* b, uint32_t n, FILE* f)
{
    return (uint32_t)fwrite(b->data, 1, n < b->size ? n : b->size, f);
}

uint32_t rt_block_sum(const rt_block* b, uint32_t n, uint32_t sum)
{
    for (uint32_t i = 0; i < n && i < b->size; i++) sum += b->data[i];
    return sum;
}

void rt_block_get(const rt_block* b, uint32_t off, void* dst, uint32_t n)
{
    memcpy(dst, b->data + off, n);
}

uint32_t rt_block_find_byte(const rt_block* b, uint32_t from, uint32_t n, uint8_t c)
{
    if (from >= n) return n;
    const void* p = memchr(b->data + from, c, n - from);
    return p ? (uint32_t)((const unsigned char*)p - b->data) : n;
}

namespace {

std::vector<std::string> Words(const std::string& s)
{
    std::vector<std::string> w;
    size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && s[i] == ' ') i++;
        size_t j = i;
        while (j < s.size() && s[j] != ' ') j++;
        if (j > i) w.push_back(s.substr(i, j - i));
        i = j;
    }
    return w;
}

/* DOS matches names without regard to case. */
std::string FindProgram(const std::string& name)
{
    std::string found;
    if (name.find('/') != std::string::npos) return found;
    DIR* d = opendir(".");
    if (!d) return found;
    while (dirent* e = readdir(d))
        if (strcasecmp(e->d_name, name.c_str()) == 0 && rt_file_exists(e->d_name)) {
            found = std::string("./") + e->d_name;
            break;
        }
    closedir(d);
    return found;
}

/* Whether the file can be started here: a script or an ELF program (DOS's
 * "bad format" for anything else). */
bool Startable(const std::string& path)
{
    char head[4] = {0, 0, 0, 0};
    FILE* f = fopen(path.c_str(), "rb");
    if (f == NULL) return false;
    size_t n = fread(head, 1, sizeof head, f);
    fclose(f);
    return (n >= 2 && head[0] == '#' && head[1] == '!') || (n == 4 && memcmp(head, "\177ELF", 4) == 0);
}

/* Runs args[0] from the current folder; every file there may run, as under
 * DOS.  RT_EXEC_NOT_FOUND or RT_EXEC_BAD_FORMAT when it cannot start,
 * RT_CHILD_BREAK when a signal ended it. */
int Run(const std::vector<std::string>& args, const std::string& outFile)
{
    if (args.empty()) return RT_EXEC_NOT_FOUND;
    std::string path = FindProgram(args[0]);
    if (path.empty()) return RT_EXEC_NOT_FOUND;
    if (!Startable(path)) return RT_EXEC_BAD_FORMAT;
    chmod(path.c_str(), 0755);
    fflush(stdout);
    pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        if (!outFile.empty()) {
            int fd = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd < 0) _exit(1);
            dup2(fd, 1);
            close(fd);
        }
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(NULL);
        execv(path.c_str(), argv.data());
        _exit(127);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) < 0) return -1;
    if (!WIFEXITED(status)) return RT_CHILD_BREAK;
    return WEXITSTATUS(status);
}

}  // namespace

int rt_system(const char* command)
{
    if (getenv("COMSPEC") == NULL || strlen(command) > DOS_COMMAND_MAX) return -1;
    std::string cmd = command, out;
    size_t gt = cmd.find('>');
    if (gt != std::string::npos) {
        std::vector<std::string> target = Words(cmd.substr(gt + 1));
        if (target.size() != 1) return 1;
        out = target[0];
        cmd.erase(gt);
    }
    std::vector<std::string> args = Words(cmd);
    if (args.empty()) return 0;
    /* The interpreter reports an unknown command and ends with a failure. */
    int r = Run(args, out);
    return r < 0 ? 1 : r;
}

int rt_spawn(const char* program, const char* tail)
{
    if (*program == 0 || strlen(tail) > DOS_COMMAND_MAX) return -1;
    std::vector<std::string> args = Words(tail);
    args.insert(args.begin(), program);
    return Run(args, "");
}

void rt_bios_read(uint16_t off, void* dst, uint16_t n)
{
    static unsigned char area[0x10000];
    static int loaded = 0;
    if (!loaded) {
        loaded = 1;
        const char* path = getenv("FLASHDOS_BIOS");
        if (FILE* f = path ? fopen(path, "rb") : NULL) {
            fread(area, 1, sizeof area, f);
            fclose(f);
        }
    }
    unsigned char* d = (unsigned char*)dst;
    for (uint16_t i = 0; i < n; i++) d[i] = area[(uint16_t)(off + i)];
}

/* SIGINT stands in for Ctrl-C: it only sets the note, as the DOS handler. */
static volatile sig_atomic_t rt_break_flag;

static void OnSigint(int)
{
    rt_break_flag = 1;
}

void rt_handlers_install(void)
{
    signal(SIGINT, OnSigint);
}

void rt_handlers_restore(void)
{
    signal(SIGINT, SIG_DFL);
}

int rt_break_seen(void)
{
    return rt_break_flag != 0;
}

void rt_restart(void)
{
    printf("\n[restart]\n");
    fflush(stdout);
    _exit(RT_HOST_RESTART_CODE);
}

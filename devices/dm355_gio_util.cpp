// GPIO line access. Reads open and close their own descriptor (a line may
// be a pipe that gives one level per open); writes go to the line's file
// that the platform keeps open, at offset 0. Any thread may call either.
#include "devices/dm355_gio_util.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include "platform/platform.h"

namespace {

constexpr int kMaxLine = 103;
constexpr size_t kNameSize = 64;
// Pause before a failed read of dm355_gio_read_settled is repeated.
constexpr unsigned kSettleRetryMs = 10;

// Owns one descriptor; closes it once.
struct Fd {
    int fd;
    explicit Fd(int f) : fd(f) {}
    ~Fd() {
        if (fd >= 0) close(fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
};

bool in_range(int line) { return line >= 0 && line <= kMaxLine; }

int range_error(int line) {
    fprintf(stderr, "Gio: Error\ngio id = %d over range!!\n", line);
    return -1;
}

// The texts a filtered test prints when its open or its read fails.
struct TestTexts {
    const char* name_fail;
    const char* open_fail;
    const char* read_fail;
    const char* open_fail2; // second read (the card test adds a blank)
    const char* read_fail2;
};

const TestTexts kDcTexts = {"Gio: Error\ngio get name error!!\n", "Gio: Error\nopen DC IO device error !! \n",
                            "Gio: Error\nread DC IO device error !! \n", "Gio: Error\nopen DC IO device error !! \n",
                            "Gio: Error\nread DC IO device error !! \n"};
const TestTexts kAccTexts = {"Gio: Error\ngio get name error!!\n", "Gio: Error\nopen ACC IO device error !! \n",
                             "Gio: Error\nread ACC IO device error !! \n", "Gio: Error\nopen ACC IO device error !! \n",
                             "Gio: Error\nread ACC IO device error !! \n"};
const TestTexts kSdTexts = {"Gio: Error\nsd device name error!!\n", "Gio: Error\nopen sd device error !!\n",
                            "Gio: Error\nread sd device error !!\n", "Gio: Error\nopen sd device error !! \n",
                            "Gio: Error\nread sd device error !! \n"};

// Reads one level from a line file: 1, 0, or -1 after printing the text
// of the step that failed.
int read_level(const char* name, const char* open_fail, const char* read_fail) {
    Fd f(open(name, O_RDWR));
    if (f.fd < 0) {
        fputs(open_fail, stderr);
        return -1;
    }
    char c;
    if (read(f.fd, &c, 1) != 1) {
        fputs(read_fail, stderr);
        return -1;
    }
    return c == '0' ? 0 : 1;
}

// Two reads without a pause; 1 only when both show the wanted level.
int filtered_test(int line, int wanted, const TestTexts& t) {
    char name[kNameSize];
    if (dm355_gio_getname(name, line) < 0) {
        fputs(t.name_fail, stderr);
        return 0;
    }
    if (read_level(name, t.open_fail, t.read_fail) != wanted) return 0;
    return read_level(name, t.open_fail2, t.read_fail2) == wanted ? 1 : 0;
}

} // namespace

int dm355_gio_getname(char* buffer, int line) {
    if (!in_range(line)) return range_error(line);
    int n = plat_gio_name(buffer, kNameSize, line);
    return (n < 0 || static_cast<size_t>(n) >= kNameSize) ? -1 : 0;
}

namespace {

enum class Opened { Ok, BadLine, OpenFailed };

// Checks the line, builds its name and opens it for one access, printing
// the text of the step that failed.
Opened open_line(int line, Fd& f) {
    if (!in_range(line)) {
        range_error(line);
        return Opened::BadLine;
    }
    char name[kNameSize];
    if (dm355_gio_getname(name, line) < 0) {
        fputs("Gio: Error\ngio get name error!!\n", stderr);
        return Opened::BadLine;
    }
    f.fd = open(name, O_RDWR);
    if (f.fd < 0) {
        fprintf(stderr, "Gio: Error\nopen device error !! gio = %d\n", line);
        return Opened::OpenFailed;
    }
    return Opened::Ok;
}

} // namespace

int dm355_gio_read(int line) {
    Fd f(-1);
    if (open_line(line, f) != Opened::Ok) return -1;
    char c;
    if (read(f.fd, &c, 1) != 1) {
        fprintf(stderr, "Gio: Error\nread device error !! gio = %d\n", line);
        return -1;
    }
    return c == '0' ? 0 : 1;
}

int dm355_gio_write(int line, int value) {
    if (!in_range(line)) return range_error(line);
    const int fd = plat_gio_kept_fd(line);
    if (fd < 0) {
        fprintf(stderr, "Gio: Error\nopen device error !! gio = %d\n", line);
        return 0;
    }
    if (value != 0 && value != 1) return 0; // opened, nothing written
    const char c = value ? '1' : '0';
    if (pwrite(fd, &c, 1, 0) != 1) {
        fprintf(stderr, "Gio: Error\nwrite device error !! gio = %d\n", line);
        return 0;
    }
    plat_gio_written(line, value);
    return 0;
}

int dm355_gio_read_settled(int line) {
    int v;
    while ((v = dm355_gio_read(line)) == -1)
        plat_sleep_ms(kSettleRetryMs);
    return v;
}

void dm355_gio_write_lines(std::initializer_list<int> lines, int value) {
    for (int line : lines) dm355_gio_write(line, value);
}

int check_dc_gio_on(void) { return filtered_test(GIO_DC, 1, kDcTexts); }
int check_dc_gio_off(void) { return filtered_test(GIO_DC, 0, kDcTexts); }
int check_acc_gio_on(void) { return filtered_test(GIO_ACC, 0, kAccTexts); }
int check_acc_gio_off(void) { return filtered_test(GIO_ACC, 1, kAccTexts); }
int check_sd_gio_connected(void) { return filtered_test(GIO_SD, 0, kSdTexts); }
int check_sd_gio_disconnected(void) { return filtered_test(GIO_SD, 1, kSdTexts); }

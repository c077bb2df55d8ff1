// `--arch armel`: the unit's programs as built for the recorder's ARM
// (make armel) run on the board through Debian's user-mode emulator. The
// board starts "qemu-arm" explicitly, so nothing depends on the host's
// binfmt handlers (and nothing registers any). Everything else of the board
// is unchanged: the stand-ins, shims and the board's init stay PC programs.
//
// Inside the sandbox:
//   /board/arm/bin      the ARM build's bin folder (read-only)
//   /board/arm/sysroot  the armel run-time (loader and libraries) the
//                       emulator resolves the programs' libraries in
//   /board/arm/run/P    a launcher of program P: it starts the emulator as
//                       /board/arm/qemu/P (a link to qemu-arm), so that the
//                       process is named P as on the recorder; the
//                       controller finds its GPS programs by that name.
#include <errno.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "board/core.h"

namespace vb {
namespace {

const char* const kUnitPrograms[] = {"dvrctl", "gpsfeed", "gpslog"};
const char* const kQemuPaths[] = {"/usr/bin/qemu-arm", "/usr/bin/qemu-arm-static"};

bool is_unit_program(const std::string& name) {
    for (const char* p : kUnitPrograms)
        if (name == p)
            return true;
    return false;
}

bool armel() { return options().arch == "armel"; }

std::string qemu_path() {
    for (const char* p : kQemuPaths)
        if (access(p, X_OK) == 0)
            return p;
    return "";
}

} // namespace

std::string unit_program(const std::string& name) {
    if (armel() && is_unit_program(name))
        return "/board/arm/run/" + name;
    return "/board/bin/" + name;
}

int arch_prepare() {
    if (!armel())
        return 0;
    const std::string& dir = options().arm_dir;
    for (const char* p : kUnitPrograms)
        if (access((dir + "/bin/" + p).c_str(), R_OK) < 0) {
            fprintf(stderr, "vboard: --arch armel: no %s/bin/%s (make armel builds it)\n", dir.c_str(), p);
            return -1;
        }
    if (access((dir + "/sysroot/lib/ld-linux.so.3").c_str(), R_OK) < 0) {
        fprintf(stderr, "vboard: --arch armel: no armel run-time in %s/sysroot (make armel unpacks it)\n", dir.c_str());
        return -1;
    }
    std::string qemu = qemu_path();
    if (qemu.empty()) {
        fprintf(stderr, "vboard: --arch armel: qemu-arm is not installed (make setup installs qemu-user)\n");
        return -1;
    }
    const std::string arm = run_dir() + "/arm";
    for (const char* sub : {"bin", "sysroot", "qemu", "run"})
        if (mkdirs(arm + "/" + sub) < 0)
            return -1;
    for (const char* p : kUnitPrograms) {
        std::string name = p;
        if (make_link(qemu, arm + "/qemu/" + name) < 0)
            return -1;
        std::string launcher = "#!/bin/sh\nexec /board/arm/qemu/" + name + " -L /board/arm/sysroot /board/arm/bin/" +
                               name + " \"$@\"\n";
        if (write_file(arm + "/run/" + name, launcher) < 0 || chmod((arm + "/run/" + name).c_str(), 0755) < 0) {
            fprintf(stderr, "vboard: cannot write the launcher of %s: %s\n", p, strerror(errno));
            return -1;
        }
        if (name != "dvrctl")
            install_opt(name, unit_program(name));
    }
    return 0;
}

void arch_sandbox_args(std::vector<std::string>& args) {
    if (!armel())
        return;
    for (const char* sub : {"bin", "sysroot"}) {
        args.push_back("--ro-bind");
        args.push_back(options().arm_dir + "/" + sub);
        args.push_back(std::string("/board/arm/") + sub);
    }
}

} // namespace vb

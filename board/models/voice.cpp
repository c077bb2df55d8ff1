// The voice prompts at "/voice": the build speaks them into share/voice
// (assets/voice), one folder per voice set.
#include "board/model.h"

namespace vb {
namespace {

void voice_sandbox_args(std::vector<std::string>& args) {
    args.insert(args.end(), {"--symlink", "/board/share/voice", "/voice"});
}

const Model kVoice = {"voice", nullptr, nullptr, voice_sandbox_args, nullptr, nullptr, nullptr, nullptr};
VB_MODEL(kVoice);

} // namespace
} // namespace vb

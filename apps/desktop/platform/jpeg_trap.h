// libjpeg's fatal errors turned into a jump back to the caller's setjmp, and its warnings silenced, for every
// reader and writer of JPEG pictures in the program.
//
// Use: `JpegTrap trap; info.err = arm_jpeg_trap(trap);` before jpeg_create_*; then, in a function that holds
// nothing with a destructor, `if (setjmp(trap.jump)) return false;` before the first libjpeg call that may fail.
//
// Thread-safety: one trap per libjpeg object; any thread.
#pragma once

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

namespace quibra {

struct JpegTrap {
  jpeg_error_mgr mgr;  // first member: libjpeg hands back a pointer to it
  std::jmp_buf jump;
};

inline jpeg_error_mgr* arm_jpeg_trap(JpegTrap& trap) {
  jpeg_error_mgr* mgr = jpeg_std_error(&trap.mgr);
  mgr->error_exit = [](j_common_ptr info) { std::longjmp(reinterpret_cast<JpegTrap*>(info->err)->jump, 1); };
  mgr->emit_message = [](j_common_ptr, int) {};
  return mgr;
}

}  // namespace quibra

#include "toolpath/motion.h"

namespace toolpath {

Interpreter::Interpreter() = default;

void Interpreter::Line(std::int64_t, const char*, std::size_t, MotionSink&) {}

}  // namespace toolpath

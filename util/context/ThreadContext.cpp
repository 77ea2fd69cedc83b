// The calling thread's context.
#include "util/context/ThreadContext.h"

namespace TrovUtil {

namespace {
// Every thread starts with all slots null, the process default, until a CThreadContextScope
// installs a copy of another context.
thread_local ThreadContext t_context;
}  // namespace

const ThreadContext& CurrentThreadContext() {
    return t_context;
}

CThreadContextScope::CThreadContextScope(const ThreadContext& context) : m_saved(t_context) {
    t_context = context;
}

CThreadContextScope::~CThreadContextScope() {
    t_context = m_saved;
}

}  // namespace TrovUtil

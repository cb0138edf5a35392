/*
 * Holds the program-wide locate and search functions in function-local statics, so each exists on
 * first use whatever the order of static initialization; a setter replaces the stored function, a
 * getter returns it by reference, and each stays empty until set.
 */
#include "framework/controls/LocateHook.h"

namespace framework {
namespace {

LocateFunction& Hook()
{
    static LocateFunction s_locate;
    return s_locate;
}

LocateFunction& Search()
{
    static LocateFunction s_search;
    return s_search;
}

} // namespace

void SetSearchHook(LocateFunction search)
{
    Search() = std::move(search);
}

const LocateFunction& SearchHook()
{
    return Search();
}

void SetLocateHook(LocateFunction locate)
{
    Hook() = std::move(locate);
}

const LocateFunction& LocateHook()
{
    return Hook();
}

} // namespace framework

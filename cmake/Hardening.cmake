# The hardening that Debian builds its packages with (dpkg-buildflags'
# hardening=+all): checked buffer functions, a stack protector, read-only
# relocations resolved at start, and a position-independent program. Both
# checkers of the package, lintian and hardening-check, look for them.
#
# The sanitizer builds go without: their run-time library replaces the same
# functions that _FORTIFY_SOURCE wraps, and their Debug build has no
# optimisation, which _FORTIFY_SOURCE needs (-O1 or more).
option(VC_HARDEN "Build with the distribution's hardening flags (not with a sanitizer)" ON)

if(NOT VC_HARDEN OR VC_SANITIZE OR VC_TSAN)
  return()
endif()

include(CheckPIESupported)
check_pie_supported(LANGUAGES CXX)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)

# An earlier definition (from the compiler or CXXFLAGS) is replaced rather
# than redefined, which would be a warning.
add_compile_options(
  "$<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>"
  -fstack-protector-strong)
add_link_options(LINKER:-z,relro LINKER:-z,now)

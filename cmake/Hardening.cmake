# The hardening that Debian builds its packages with (dpkg-buildflags'
# hardening=+all): checked buffer functions, a stack protector, read-only
# relocations resolved at start, and a position-independent program; since
# Debian 13 also stack clash protection and, where the processor has it,
# control-flow protection. lintian and hardening-check look for them.
#
# The sanitizer builds go without: their run-time library replaces the same
# functions that _FORTIFY_SOURCE wraps, and their Debug build has no
# optimisation, which _FORTIFY_SOURCE needs (-O1 or more).
option(VC_HARDEN "Build with the distribution's hardening flags (not with a sanitizer)" ON)

# The optimised builds are hardened in full; the package's checks ask for
# that (tests/packaging).
set(vc_optimised_build_types Release RelWithDebInfo MinSizeRel)
if(VC_HARDEN AND NOT VC_SANITIZE AND NOT VC_TSAN AND CMAKE_BUILD_TYPE IN_LIST
                                                     vc_optimised_build_types)
  set(VC_HARDENED ON)
else()
  set(VC_HARDENED OFF)
endif()

if(NOT VC_HARDEN OR VC_SANITIZE OR VC_TSAN)
  return()
endif()

include(CheckPIESupported)
check_pie_supported(LANGUAGES CXX)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)

# An earlier definition (from the compiler or CXXFLAGS) is replaced rather
# than redefined, which would be a warning.
add_compile_options(
  "$<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>"
  -fstack-protector-strong)
add_link_options(LINKER:-z,relro LINKER:-z,now)

# These two where the compiler has them for the target processor.
include(CheckCXXCompilerFlag)
foreach(flag -fstack-clash-protection -fcf-protection)
  string(MAKE_C_IDENTIFIER "VC_HAS${flag}" supported)
  check_cxx_compiler_flag(${flag} ${supported})
  if(${supported})
    add_compile_options(${flag})
  endif()
endforeach()

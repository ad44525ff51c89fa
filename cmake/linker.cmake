# GNU ld takes longer to link each of the many test programs against the static libraries than
# the compiler takes for most of their sources; lld links the same objects several times faster.
option(PRESENTIA_USE_LLD "Link with lld when the compiler can use it" ON)
if(PRESENTIA_USE_LLD)
  include(CheckLinkerFlag)
  check_linker_flag(CXX "-fuse-ld=lld" PRESENTIA_HAVE_LLD)
  if(PRESENTIA_HAVE_LLD)
    add_link_options(-fuse-ld=lld)
  else()
    message(STATUS "lld not found: linking with the compiler's default linker")
  endif()
endif()

# Cross-build for 32-bit Windows with Debian's mingw-w64 (i686).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)

set(MINGW_PREFIX i686-w64-mingw32)
set(CMAKE_C_COMPILER ${MINGW_PREFIX}-gcc)
set(CMAKE_CXX_COMPILER ${MINGW_PREFIX}-g++)
# GNU windres upper-cases the class name of every CONTROL statement, so the progress bars of the
# dialog would carry "MSCTLS_PROGRESS32"; LLVM's windres-compatible front end keeps the text
# as written. Its COFF output goes into the same mingw link. It does not act on
# "#pragma code_page", so the code page of the UTF-8 .rc files is given on its command line.
find_program(LLVM_WINDRES NAMES llvm-windres-14 llvm-windres REQUIRED)
set(CMAKE_RC_COMPILER ${LLVM_WINDRES})
set(CMAKE_RC_FLAGS_INIT "--target=${MINGW_PREFIX} --codepage=65001")
set(CMAKE_DLLTOOL ${MINGW_PREFIX}-dlltool)
set(CMAKE_OBJDUMP ${MINGW_PREFIX}-objdump)

set(CMAKE_FIND_ROOT_PATH /usr/${MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

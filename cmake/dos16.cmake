# Toolchain for the 16-bit DOS programs: the host gcc in 16-bit code mode,
# our own C library headers (dos/rt/include) beside gcc's freestanding ones,
# linked by ld with dos/rt/link.ld into ELF and turned into the MZ file by
# objcopy.  The program needs a 386 or later.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR i386)
set(CMAKE_C_COMPILER gcc)
set(CMAKE_CXX_COMPILER g++)
set(CMAKE_ASM_COMPILER gcc)
# Test programs can not be linked before the runtime exists.
set(CMAKE_C_COMPILER_WORKS 1)
set(CMAKE_CXX_COMPILER_WORKS 1)
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

get_filename_component(DOS16_ROOT "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
execute_process(COMMAND gcc -print-file-name=include
                OUTPUT_VARIABLE DOS16_GCC_INCLUDE OUTPUT_STRIP_TRAILING_WHITESPACE)
set(DOS16_LINK_SCRIPT "${DOS16_ROOT}/dos/rt/link.ld")

set(_dos16 "-m16 -march=i386 -Os -ffreestanding -fno-pic -fno-pie -fno-stack-protector \
-fno-asynchronous-unwind-tables -fno-unwind-tables -fno-builtin -fno-common \
--param=min-pagesize=0 -ffunction-sections -fdata-sections -mpreferred-stack-boundary=2 -mregparm=3 \
-nostdinc -isystem ${DOS16_ROOT}/dos/rt/include -isystem ${DOS16_GCC_INCLUDE}")
set(CMAKE_C_FLAGS_INIT "${_dos16} -std=gnu11")
set(CMAKE_CXX_FLAGS_INIT "${_dos16} -std=c++17 -fno-exceptions -fno-rtti \
-fno-threadsafe-statics -fno-use-cxa-atexit")
set(CMAKE_ASM_FLAGS_INIT "-m16 -march=i386")
foreach(cfg DEBUG RELEASE RELWITHDEBINFO MINSIZEREL)
  set(CMAKE_C_FLAGS_${cfg}_INIT "")
  set(CMAKE_CXX_FLAGS_${cfg}_INIT "")
endforeach()

# ELF first (so --gc-sections works), then the raw MZ image.
set(_dos16_link "ld -m elf_i386 -T ${DOS16_LINK_SCRIPT} --gc-sections -u _start \
--no-warn-rwx-segments -Map=<OBJECT_DIR>/program.map -o <OBJECT_DIR>/program.elf \
<OBJECTS> --start-group <LINK_LIBRARIES> --end-group"
  "objcopy -O binary <OBJECT_DIR>/program.elf <TARGET>")
set(CMAKE_C_LINK_EXECUTABLE "${_dos16_link}")
set(CMAKE_CXX_LINK_EXECUTABLE "${_dos16_link}")
set(CMAKE_EXECUTABLE_SUFFIX ".EXE")

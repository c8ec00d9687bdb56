# The Windows build (cmake/windows-x64.cmake): what the programs need beside
# them to start, placed in bin/ (the programs) and tests/ (the test binaries)
# at configure time, so that a program runs from the build folder under Wine
# as it does from the installed folder:
#   the MinGW runtime DLLs, libpq.dll, Qt's DLLs with the Windows platform
#   plugin and the styles, Qt's Chinese translations, and a qt.conf that
#   points Qt at the folder it was started from.
# NALVEX_WINDOWS_RUNTIME lists the files (relative to bin/) the installer
# ships beside the programs.
set(_deps ${NALVEX_WINDEPS}/prefix)
# Header-only libraries (CLI11, cpp-httplib) are found there too.
include_directories(SYSTEM ${_deps}/include)
# The phone-number library was built with std::mutex (build-deps); its
# headers ask which.
add_compile_definitions(I18N_PHONENUMBERS_USE_STDMUTEX)
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libstdc++-6.dll
                OUTPUT_VARIABLE _libstdcxx OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libgcc_s_seh-1.dll
                OUTPUT_VARIABLE _libgcc OUTPUT_STRIP_TRAILING_WHITESPACE)
set(_dlls ${_libstdcxx} ${_libgcc} /usr/x86_64-w64-mingw32/lib/libwinpthread-1.dll ${_deps}/bin/libpq.dll)
set(_qt_dlls)
set(_plugins)
if(NALVEX_WITH_APP)
  foreach(m Core Gui Widgets)
    list(APPEND _qt_dlls ${_deps}/bin/Qt6${m}.dll)
  endforeach()
  if(NALVEX_TESTS)
    list(APPEND _qt_dlls ${_deps}/bin/Qt6Test.dll)
  endif()
  set(_plugins platforms/qwindows.dll styles/qwindowsvistastyle.dll)
  # The tests run the window offscreen (QT_QPA_PLATFORM=offscreen); the
  # installer does not ship that plugin.
  set(_test_plugins platforms/qoffscreen.dll)
endif()

set(NALVEX_WINDOWS_RUNTIME qt.conf)
foreach(dir ${CMAKE_BINARY_DIR}/bin ${CMAKE_BINARY_DIR}/tests)
  file(MAKE_DIRECTORY ${dir})
  foreach(f ${_dlls} ${_qt_dlls})
    if(NOT EXISTS ${f})
      message(FATAL_ERROR "${f} is missing: run scripts/windows/build-deps")
    endif()
    file(COPY ${f} DESTINATION ${dir})
  endforeach()
  foreach(p ${_plugins} ${_test_plugins})
    get_filename_component(sub ${p} DIRECTORY)
    file(COPY ${_deps}/plugins/${p} DESTINATION ${dir}/${sub})
  endforeach()
  if(NALVEX_WITH_APP)
    file(GLOB _qm ${_deps}/translations/qtbase_zh_*.qm)
    file(COPY ${_qm} DESTINATION ${dir}/translations)
  endif()
  # Paths relative to the folder of the program.
  file(WRITE ${dir}/qt.conf "[Paths]\nPrefix = .\nPlugins = .\nTranslations = translations\n")
endforeach()
foreach(f ${_dlls})
  get_filename_component(name ${f} NAME)
  list(APPEND NALVEX_WINDOWS_RUNTIME ${name})
endforeach()
if(NALVEX_WITH_APP)
  foreach(f ${_qt_dlls})
    get_filename_component(name ${f} NAME)
    if(NOT name STREQUAL "Qt6Test.dll")
      list(APPEND NALVEX_WINDOWS_RUNTIME ${name})
    endif()
  endforeach()
  list(APPEND NALVEX_WINDOWS_RUNTIME ${_plugins} translations/qtbase_zh_CN.qm translations/qtbase_zh_TW.qm)
endif()
# The installer's list (scripts/package-windows reads it).
list(JOIN NALVEX_WINDOWS_RUNTIME "\n" _runtime_lines)
file(WRITE ${CMAKE_BINARY_DIR}/windows-runtime.txt "${_runtime_lines}\n")

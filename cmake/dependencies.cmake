# Third-party libraries: Debian's packages on Linux; on Windows the prefix
# that scripts/windows-deps.sh cross-builds (VELKARO_WINDOWS_DEPS).
add_library(velkaro_deps INTERFACE)
add_library(velkaro_ui_deps INTERFACE)

if(WIN32)
  if(NOT VELKARO_WINDOWS_DEPS)
    message(FATAL_ERROR "Set VELKARO_WINDOWS_DEPS to the prefix made by scripts/windows-deps.sh")
  endif()
  target_include_directories(velkaro_deps SYSTEM INTERFACE ${VELKARO_WINDOWS_DEPS}/include)
  target_link_directories(velkaro_deps INTERFACE ${VELKARO_WINDOWS_DEPS}/lib)
  target_compile_definitions(velkaro_deps INTERFACE UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0A00)
  target_link_libraries(velkaro_deps INTERFACE
    fmt brotlidec brotlicommon png16 z ssl crypto ws2_32 crypt32 bcrypt shell32 ole32 advapi32 user32 gdi32)
  target_link_options(velkaro_deps INTERFACE -static -static-libgcc -static-libstdc++)
  # Windows: frame shadow (DWM) and per-monitor DPI (shcore).
  target_link_libraries(velkaro_ui_deps INTERFACE dwmapi shcore)
else()
  find_package(PkgConfig REQUIRED)
  find_package(nlohmann_json 3.11 REQUIRED)
  find_package(fmt 9 REQUIRED)
  pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlidec)
  pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1 gtk+-3.0)
  pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)
  find_package(Threads REQUIRED)
  target_link_libraries(velkaro_deps INTERFACE nlohmann_json::nlohmann_json fmt::fmt PkgConfig::BROTLI PkgConfig::LIBSECRET
                                              Threads::Threads)
  target_link_libraries(velkaro_ui_deps INTERFACE PkgConfig::WEBKIT)
endif()

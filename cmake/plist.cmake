# Property lists of device backups (XML and binary).
pkg_check_modules(PLIST REQUIRED IMPORTED_TARGET libplist-2.0)
target_link_libraries(clarn_core PUBLIC PkgConfig::PLIST)

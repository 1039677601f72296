# The Linux rule set, compiled into the core as text and parsed at run time.
clarn_embed(clarn_core linux_rules raw ${CMAKE_SOURCE_DIR}/rules ${CMAKE_SOURCE_DIR}/rules/linux.toml)

# The version named in project() reaches the code as one definition, read by
# the one constant in src/base/version.h.
target_compile_definitions(clarn_core PUBLIC CLARN_VERSION="${PROJECT_VERSION}")

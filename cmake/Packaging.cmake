# Where the installed program finds its resources (packaged mode, recognised by shell/locations):
#  - Linux: `cmake --install build --prefix <folder>` puts the programs into <folder>/bin and the
#    bundle root (config/, VERSION, src/templates, src/static, src/samples) into <folder>/share/zentrel;
#  - macOS: the launcher is built as Zentrel.app (zentrel_app_bundle, called by src/app), its bundle
#    root is Contents/Resources, and `cpack -G DragNDrop` in the build folder wraps the installed
#    application in a disk image.
file(READ ${PROJECT_SOURCE_DIR}/VERSION ZENTREL_VERSION)
string(STRIP "${ZENTREL_VERSION}" ZENTREL_VERSION)
set(ZENTREL_BUNDLE_ID "com.zentrel.app" CACHE STRING "bundle identifier of Zentrel.app")
# The oldest macOS the application runs on: the deployment target (the macos preset sets 12.0).
if(CMAKE_OSX_DEPLOYMENT_TARGET)
  set(ZENTREL_MACOS_MINIMUM ${CMAKE_OSX_DEPLOYMENT_TARGET})
else()
  set(ZENTREL_MACOS_MINIMUM 12.0)
endif()
# "-" signs ad hoc (enough on the machine that built it); a "Developer ID Application: ..." identity
# signs for other machines, which then also want the disk image notarized.
set(ZENTREL_CODESIGN_IDENTITY "-" CACHE STRING "codesign identity for Zentrel.app")

# Makes the launcher `target` the application bundle Zentrel.app: Info.plist from cmake/Info.plist.in,
# the resources copied into Contents/Resources after every link (so the built bundle runs in
# packaged mode as it is), the bundle signed as a whole, and installed at the top of the image.
function(zentrel_app_bundle target)
  set(ZENTREL_BUNDLE_EXECUTABLE Zentrel)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/Info.plist.in ${PROJECT_BINARY_DIR}/Info.plist @ONLY)
  set_target_properties(${target} PROPERTIES
    MACOSX_BUNDLE TRUE
    OUTPUT_NAME ${ZENTREL_BUNDLE_EXECUTABLE}
    MACOSX_BUNDLE_INFO_PLIST ${PROJECT_BINARY_DIR}/Info.plist)
  set(resources $<TARGET_BUNDLE_CONTENT_DIR:${target}>/Resources)
  set(copies COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/VERSION ${resources}/VERSION)
  foreach(dir config src/templates src/static src/samples)
    list(APPEND copies COMMAND ${CMAKE_COMMAND} -E copy_directory ${PROJECT_SOURCE_DIR}/${dir} ${resources}/${dir})
  endforeach()
  add_custom_command(TARGET ${target} POST_BUILD ${copies}
    COMMAND codesign --force --sign ${ZENTREL_CODESIGN_IDENTITY} $<TARGET_BUNDLE_DIR:${target}>
    VERBATIM)
  install(TARGETS ${target} BUNDLE DESTINATION .)
endfunction()

if(APPLE)
  set(CPACK_GENERATOR DragNDrop)
  set(CPACK_DMG_VOLUME_NAME Zentrel)
else()
  install(FILES VERSION DESTINATION share/zentrel)
  install(DIRECTORY config DESTINATION share/zentrel)
  install(DIRECTORY src/templates src/static src/samples DESTINATION share/zentrel/src)
  set(CPACK_GENERATOR TGZ)
endif()
set(CPACK_PACKAGE_NAME Zentrel)
set(CPACK_PACKAGE_VENDOR Zentrel)
set(CPACK_PACKAGE_VERSION ${ZENTREL_VERSION})
set(CPACK_PACKAGE_FILE_NAME Zentrel-${ZENTREL_VERSION})
include(CPack)

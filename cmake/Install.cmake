# Installation and the Debian package.
#
#   cmake --install build --prefix /usr/local
#   cd build && cpack -G DEB
#
# Everything installed is listed here.  A program of its own, its man page and
# its bash completion are added with one call each:
#
#   brisalma_install_program(TARGET brisalma-grep)
#   brisalma_install_man(man/brisalma-grep.1.in)
#   brisalma_install_completion(completion/brisalma-grep)
#
# The one version number is project(... VERSION ...) in the top-level
# CMakeLists.txt.  The man pages, the package and the scripts take it from
# there; a program that prints a version includes the generated
# brisalma_version.h (link the target brisalma_version).

include(GNUInstallDirs)

configure_file(${PROJECT_SOURCE_DIR}/cmake/brisalma_version.h.in
               ${PROJECT_BINARY_DIR}/generated/brisalma_version.h @ONLY)
add_library(brisalma_version INTERFACE)
target_include_directories(brisalma_version INTERFACE ${PROJECT_BINARY_DIR}/generated)

# brisalma_install_program(TARGET name...): programs into bin/.
function(brisalma_install_program)
  cmake_parse_arguments(arg "" "" "TARGET" ${ARGN})
  install(TARGETS ${arg_TARGET} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endfunction()

# brisalma_install_script(file): a script of the source tree into bin/, its
# @PROJECT_VERSION@ filled in.  The filled-in copy is made beside the programs
# in the build tree, where the tests run it.
function(brisalma_install_script source)
  get_filename_component(name ${source} NAME)
  configure_file(${PROJECT_SOURCE_DIR}/${source} ${PROJECT_BINARY_DIR}/${name} @ONLY
                 FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
                                  GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  install(PROGRAMS ${PROJECT_BINARY_DIR}/${name} DESTINATION ${CMAKE_INSTALL_BINDIR})
endfunction()

# brisalma_install_man(page.N.in [ALIAS name...]): a hand-written roff page,
# its @PROJECT_VERSION@ filled in, compressed as Debian's policy wants them
# (gzip -9n: no name or time stamp inside, so two builds give the same
# bytes), into share/man/manN/; each ALIAS becomes a symbolic link to it
# (name.N.gz), so that "man name" finds the same page.
function(brisalma_install_man source)
  cmake_parse_arguments(arg "" "" "ALIAS" ${ARGN})
  get_filename_component(page ${source} NAME)
  string(REGEX REPLACE "\\.in$" "" page ${page})
  string(REGEX MATCH "[0-9]$" section ${page})
  set(dir ${PROJECT_BINARY_DIR}/man/man${section})
  configure_file(${PROJECT_SOURCE_DIR}/${source} ${dir}/${page} @ONLY)
  add_custom_command(OUTPUT ${dir}/${page}.gz
                     COMMAND gzip -9nf -k ${page}
                     WORKING_DIRECTORY ${dir}
                     DEPENDS ${dir}/${page}
                     VERBATIM)
  add_custom_target(man_${page} ALL DEPENDS ${dir}/${page}.gz)
  set(files ${dir}/${page}.gz)
  foreach(alias ${arg_ALIAS})
    file(CREATE_LINK ${page}.gz ${dir}/${alias}.${section}.gz SYMBOLIC)
    list(APPEND files ${dir}/${alias}.${section}.gz)
  endforeach()
  # file(INSTALL) keeps a symbolic link a link.
  install(FILES ${files} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section})
endfunction()

# brisalma_install_completion(file [COMMAND...]): a bash completion file,
# installed under the name of each command it completes (bash-completion
# loads a command's file by the command's name), by default its own name.
function(brisalma_install_completion source)
  set(commands ${ARGN})
  if(NOT commands)
    get_filename_component(commands ${source} NAME)
  endif()
  foreach(command ${commands})
    install(FILES ${PROJECT_SOURCE_DIR}/${source}
            DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME ${command})
  endforeach()
endfunction()

brisalma_install_program(TARGET Brisalma Brisalma-monad)
brisalma_install_script(tools/brisalma-merge)
brisalma_install_man(man/Brisalma.1.in ALIAS Brisalma-monad)
brisalma_install_man(man/brisalma-merge.1.in)
brisalma_install_program(TARGET brisalma-grep)
brisalma_install_man(man/brisalma-grep.1.in)
brisalma_install_completion(completion/brisalma-grep)
brisalma_install_completion(completion/Brisalma Brisalma Brisalma-monad)
brisalma_install_completion(completion/brisalma-merge)
brisalma_install_program(TARGET brisalma-index)
brisalma_install_man(man/brisalma-index.1.in)
brisalma_install_completion(completion/brisalma-index)
# The recipes are examples to copy and read: files of 0644 wherever the
# source tree came from.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/recipes/
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/brisalma/recipes
        FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
        PATTERN __pycache__ EXCLUDE)
# What Debian asks of every package's documentation folder: the copyright
# and, for a package without a Debian revision, the changelog as
# changelog.gz (gzip -9n, as the man pages).
set(doc_build ${PROJECT_BINARY_DIR}/doc)
configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/changelog ${doc_build}/changelog COPYONLY)
add_custom_command(OUTPUT ${doc_build}/changelog.gz
                   COMMAND gzip -9nf -k changelog
                   WORKING_DIRECTORY ${doc_build}
                   DEPENDS ${doc_build}/changelog
                   VERBATIM)
add_custom_target(doc_changelog ALL DEPENDS ${doc_build}/changelog.gz)
# The copyright file is the project's LICENSE behind a line that names the
# upstream, so that the two cannot drift apart.
file(READ ${PROJECT_SOURCE_DIR}/LICENSE BRISALMA_LICENSE)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE)
string(STRIP "${BRISALMA_LICENSE}" BRISALMA_LICENSE)
configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/copyright.in ${doc_build}/copyright @ONLY)
install(FILES ${doc_build}/copyright ${doc_build}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/brisalma)

# The Debian package: cpack -G DEB in the build tree.  dpkg-shlibdeps (Debian
# package dpkg-dev) finds the libraries the programs really link, such as the
# OpenMP runtime of the compiler that built them.
set(CPACK_PACKAGE_NAME brisalma)
set(CPACK_PACKAGE_VENDOR "The Brisalma developers")
# The same name and address as the changelog's entries.
set(CPACK_PACKAGE_CONTACT "The Brisalma developers <brisalma@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "line searcher for huge text files: exact, wildcards and Levenshtein distance")
set(CPACK_PACKAGE_DESCRIPTION "\
Brisalma searches one text file, line by line, for one pattern: as an exact
substring, as a whole-line wildcard pattern, or within a Levenshtein
distance.  Matching lines go to Brisalma.txt.  Brisalma scans each 7 MB
block in sixteen parallel portions (OpenMP); Brisalma-monad does the same
on one thread.  brisalma-merge joins the dumps of many runs.  brisalma-grep
puts the same engine behind grep's command line: many files, directories,
standard input, matching lines on standard output.")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# brisalma-merge is a Python 3 script; dpkg-shlibdeps adds the libraries to
# this.
set(CPACK_DEBIAN_PACKAGE_DEPENDS python3)
# The completion file works only with bash-completion, which most systems
# with bash have; GNU parallel runs the README's recipes for many files.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS bash-completion)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS parallel)
set(CPACK_STRIP_FILES ON)
include(CPack)

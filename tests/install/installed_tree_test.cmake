# The installed tree works where it lands: `cmake --install` of the build
# into a fresh folder (DESTDIR), for the package's prefix /usr and for a
# prefix of its own, and the installed qzcls scans the EICAR test file with
# its definitions found through its real path, no VDF set. Run as
#   cmake -DBUILD_DIR=... -DWORK_DIR=... -P installed_tree_test.cmake
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
file(WRITE ${WORK_DIR}/eicar.com "X5O!P%@AP[4\\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*")
file(WRITE ${WORK_DIR}/clean.txt "clean\n")

# expect(MESSAGE CONDITION...): fails the test with MESSAGE unless CONDITION.
function(expect what)
  if(NOT (${ARGN}))
    message(FATAL_ERROR "${what}")
  endif()
endfunction()

# prefix, where the state folder and the configuration lie beneath the root
foreach(layout "/usr|/var/lib/qzcls|/etc/qzcls" "/opt/qz|/opt/qz/var/lib/qzcls|/opt/qz/etc/qzcls")
  string(REPLACE "|" ";" layout "${layout}")
  list(GET layout 0 prefix)
  list(GET layout 1 state)
  list(GET layout 2 config)
  set(root ${WORK_DIR}/root${prefix})
  string(REPLACE "/" "_" root "${root}")
  set(root ${WORK_DIR}/${root})
  execute_process(COMMAND ${CMAKE_COMMAND} -E env DESTDIR=${root} ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  expect("install to ${prefix} failed: ${err}" rc EQUAL 0)
  foreach(file bin/qzcls bin/qzvdf sbin/qzscand lib/qzcls/qzcls lib/qzcls/QZEWIN32.DLL lib/qzcls/QZPACK32.DLL
          lib/qzcls/qzeunpack lib/qzcls/qzscand lib/qzcls/norquel.vdf share/man/man1/qzcls.1 share/man/man1/qzvdf.1
          share/man/man8/qzscand.8 share/bash-completion/completions/qzcls share/doc/qzcls/JSON_REPORT.md
          lib/systemd/system/qzscand.service lib/sysusers.d/qzcls.conf bin/qzupdate lib/qzcls/qzupdate
          share/man/man1/qzupdate.1 lib/systemd/system/qzupdate.timer)
    expect("${prefix}: ${file} is not installed" EXISTS ${root}${prefix}/${file})
  endforeach()
  expect("${prefix}: no definitions in ${state}" EXISTS ${root}${state}/norquel.vdf)
  expect("${prefix}: no configuration in ${config}" EXISTS ${root}${config}/qzscand.conf)
  expect("${prefix}: no update settings beside ${config}" EXISTS ${root}${config}/../default/qzupdate)
  expect("${prefix}: bin/qzcls is not a link" IS_SYMLINK ${root}${prefix}/bin/qzcls)

  # Through the link on PATH, without VDF, from another directory.
  execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=VDF PATH=${root}${prefix}/bin:/usr/bin:/bin
                          qzcls ${WORK_DIR}/eicar.com ${WORK_DIR}/clean.txt
                  WORKING_DIRECTORY ${WORK_DIR} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  expect("${prefix}: the installed qzcls ended with ${rc}: ${out}${err}" rc EQUAL 1)
  string(FIND "${out}" "ALERT: [Eicar-Test-Signature] ${WORK_DIR}/eicar.com <<< " found)
  expect("${prefix}: no alert: ${out}" found GREATER -1)
endforeach()
file(REMOVE_RECURSE ${WORK_DIR})

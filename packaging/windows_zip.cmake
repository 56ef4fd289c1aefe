# windows_zip.cmake - the Windows ZIP, with nothing of who made it or when:
#   cmake -DBUILD_DIR=... -DNAME=metmod-1.0.0-windows-x86_64 -DEPOCH=... [-DOUT_DIR=...]
#         -P windows_zip.cmake
# The installed files (the program stripped as it was linked), every time the one of EPOCH, stored in
# name order by Info-ZIP's zip without its extra fields (which would carry
# the builder's user and group) and without directory entries; SHA256SUMS
# beside it.
if(NOT OUT_DIR)
  set(OUT_DIR "${BUILD_DIR}")
endif()
set(stage "${OUT_DIR}/zip-stage")
file(REMOVE_RECURSE "${stage}")
execute_process(COMMAND ${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${stage}/${NAME}"
                OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
file(GLOB_RECURSE members RELATIVE "${stage}" "${stage}/*")
list(SORT members)
foreach(member IN LISTS members)
  execute_process(COMMAND touch -h -d "@${EPOCH}" "${stage}/${member}" COMMAND_ERROR_IS_FATAL ANY)
endforeach()
set(zip "${OUT_DIR}/${NAME}.zip")
file(REMOVE "${zip}")
execute_process(COMMAND ${CMAKE_COMMAND} -E env TZ=UTC0 zip -X -D -q -9 "${zip}" ${members}
                WORKING_DIRECTORY "${stage}" COMMAND_ERROR_IS_FATAL ANY)
file(SHA256 "${zip}" sum)
file(WRITE "${OUT_DIR}/SHA256SUMS" "${sum}  ${NAME}.zip\n")
file(REMOVE_RECURSE "${stage}")
message(STATUS "Made ${zip}")

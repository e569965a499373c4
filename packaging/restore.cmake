# The file type of protected files (application/x-vortane-protected, *.vtn)
# and the menu entry "Restore with Vortane" that opens them. The Debian
# package needs nothing more: shared-mime-info and desktop-file-utils watch
# share/mime/packages and share/applications with dpkg triggers and bring
# their databases up to date. A plain install brings them up to date itself,
# and lists on the uninstall list the database files it had to make.
install(FILES org.example.vortane-restore.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES org.example.vortane.mime.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages
    RENAME org.example.vortane.xml)
install(CODE "set(vortane_datadir \"${CMAKE_INSTALL_DATADIR}\")" COMPONENT install_record)
install(CODE [[
set(vortane_generated "")
if(NOT vortane_record STREQUAL "")
    set(vortane_mime "${vortane_prefix}/${vortane_datadir}/mime")
    set(vortane_applications "${vortane_prefix}/${vortane_datadir}/applications")
    find_program(vortane_update_mime update-mime-database)
    find_program(vortane_update_desktop update-desktop-database)
    if(vortane_update_mime)
        # What the database of file types holds; the files that were not there
        # before are this install's.
        foreach(vortane_name aliases generic-icons globs globs2 icons magic mime.cache subclasses
                treemagic types version XMLnamespaces application/x-vortane-protected.xml)
            if(NOT EXISTS "${vortane_mime}/${vortane_name}")
                list(APPEND vortane_generated "${vortane_mime}/${vortane_name}")
            endif()
        endforeach()
        if(NOT IS_DIRECTORY "${vortane_mime}/application")
            list(APPEND vortane_generated "${vortane_mime}/application/")
        endif()
        message(STATUS "Updating the file types in ${vortane_mime}")
        execute_process(COMMAND "${vortane_update_mime}" "${vortane_mime}" OUTPUT_QUIET ERROR_QUIET)
    endif()
    if(vortane_update_desktop)
        if(NOT EXISTS "${vortane_applications}/mimeinfo.cache")
            list(APPEND vortane_generated "${vortane_applications}/mimeinfo.cache")
        endif()
        message(STATUS "Updating the menu entries by file type in ${vortane_applications}")
        execute_process(COMMAND "${vortane_update_desktop}" -q "${vortane_applications}"
            OUTPUT_QUIET ERROR_QUIET)
    endif()
endif()
]] COMPONENT install_record)

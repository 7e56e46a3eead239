# yav_warnings(target): our warning set, as errors when YAV_WERROR is on.
function(yav_warnings target)
  if(MSVC)
    target_compile_options(${target} PRIVATE /W4 $<$<BOOL:${YAV_WERROR}>:/WX>)
  else()
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wshadow -Wnon-virtual-dtor
      $<$<BOOL:${YAV_WERROR}>:-Werror>)
  endif()
endfunction()

# days_from_civil(YEAR MONTH DAY OUT_VAR): the number of days from
# 1970-01-01 to that date of the Gregorian calendar, for dates from 1970 on
# (the civil-from-days reckoning on a calendar whose year starts in March,
# so that the leap day is the last day of its year). MONTH and DAY are plain
# numbers: a leading zero would make math() read them as octal. Used for the
# dates of CHANGELOG.md by debian_changelog.cmake and source_date_epoch.cmake.
function(days_from_civil year month day out_var)
  if(month LESS_EQUAL 2)
    math(EXPR year_from_march "${year} - 1")
    math(EXPR month_from_march "${month} + 9")
  else()
    set(year_from_march ${year})
    math(EXPR month_from_march "${month} - 3")
  endif()
  math(EXPR era "${year_from_march} / 400")
  math(EXPR year_of_era "${year_from_march} - ${era} * 400")
  math(EXPR day_of_year "(153 * ${month_from_march} + 2) / 5 + ${day} - 1")
  math(EXPR day_of_era
    "${year_of_era} * 365 + ${year_of_era} / 4 - ${year_of_era} / 100 + ${day_of_year}")
  math(EXPR days "${era} * 146097 + ${day_of_era} - 719468")
  set(${out_var} ${days} PARENT_SCOPE)
endfunction()

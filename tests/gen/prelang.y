%{
/* head */
%}
%token F_CORE

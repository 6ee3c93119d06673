; Processes and the environment: the clock, system(), environment variables, the program's
; folder and arguments, and finding system functions the program does not import by name.

; kp_clock: no argument -> rax = milliseconds since the system started (unsigned 32 bits); volatile
kp_clock:
    push rbp
    mov rbp, rsp
    and rsp, -16
    sub rsp, 32
    call GetTickCount
    mov eax, eax
    mov rsp, rbp
    pop rbp
    ret

; kp_system: rcx = command line -> rax = exit code of cmd.exe /c "line", 4294967295 if not started; volatile
kp_system:
    push rbp
    mov rbp, rsp
    push rbx
    push rsi
    push rdi
    push r12
    and rsp, -16
    sub rsp, 80
    mov rsi, rcx
    call kp_strlen
    mov rbx, rax
    lea rcx, [rax+14]
    call kp_alloc_text
    mov r12, rax
    mov rdi, rax
    mov rax, [kp_sys_prefix]
    mov [rdi], rax
    mov eax, [kp_sys_prefix+8]
    mov [rdi+8], eax
    add rdi, 12
    mov rcx, rbx
    rep movsb
    mov byte [rdi], 34
    ; start-up record (size 104 in its first field) and process record, both zero-filled
    mov ecx, 104
    call kp_alloc_text
    mov dword [rax], 104
    mov rbx, rax
    mov ecx, 32
    call kp_alloc_text
    mov rsi, rax
    xor ecx, ecx
    mov rdx, r12
    xor r8d, r8d
    xor r9d, r9d
    mov qword [rsp+32], 0
    mov qword [rsp+40], 0
    mov qword [rsp+48], 0
    mov qword [rsp+56], 0
    mov [rsp+64], rbx
    mov [rsp+72], rsi
    call CreateProcessA
    test eax, eax
    jnz short .sy_wait
    mov eax, 0xFFFFFFFF
    jmp short .sy_done
.sy_wait:
    mov rcx, [rsi]
    mov edx, 0xFFFFFFFF
    call WaitForSingleObject
    mov ecx, 4
    call kp_alloc_text
    mov rbx, rax
    mov rcx, [rsi]
    mov rdx, rax
    call GetExitCodeProcess
    mov eax, [rbx]
.sy_done:
    lea rsp, [rbp-32]
    pop r12
    pop rdi
    pop rsi
    pop rbx
    pop rbp
    ret

; kp_getenv: rcx = name -> rax = new text of its value; the empty text if unset or over 1023 bytes; volatile
kp_getenv:
    push rbp
    mov rbp, rsp
    push rbx
    push rsi
    and rsp, -16
    sub rsp, 32
    mov rsi, rcx
    mov ecx, 1024
    call kp_alloc_text
    mov rbx, rax
    mov rcx, rsi
    mov rdx, rax
    mov r8d, 1024
    call GetEnvironmentVariableA
    ; 0: not set; 1024 or more: the size it would need, the buffer is then undefined
    test eax, eax
    jz short .ge_none
    cmp eax, 1024
    jae short .ge_none
    mov rax, rbx
    jmp short .ge_done
.ge_none:
    lea rax, [str_noerr]
.ge_done:
    lea rsp, [rbp-16]
    pop rsi
    pop rbx
    pop rbp
    ret

; kp_exedir: no argument -> rax = new text: the running executable's directory without a trailing backslash; volatile
kp_exedir:
    push rbp
    mov rbp, rsp
    push rbx
    and rsp, -16
    sub rsp, 32
    mov ecx, 1024
    call kp_alloc_text
    mov rbx, rax
    xor ecx, ecx
    mov rdx, rax
    mov r8d, 1024
    call GetModuleFileNameA
    ; a cut path (1024) may lack its NUL
    mov eax, eax
    cmp eax, 1023
    jbe short .ed_end
    mov eax, 1023
.ed_end:
    mov byte [rbx+rax], 0
.ed_scan:
    test eax, eax
    jz short .ed_done
    dec eax
    cmp byte [rbx+rax], 92
    jne short .ed_scan
    mov byte [rbx+rax], 0
.ed_done:
    mov rax, rbx
    lea rsp, [rbp-8]
    pop rbx
    pop rbp
    ret

; kp_env_count: rcx = name of an environment variable -> rax = its value when that is a
; positive decimal number (held below 2^40), else 0; volatile
kp_env_count:
    push rbp
    mov rbp, rsp
    and rsp, -16
    sub rsp, 64
    lea rdx, [rsp+32]
    mov r8d, 32
    call GetEnvironmentVariableA
    test eax, eax
    jz short .ec_none
    cmp eax, 32
    jae short .ec_none
    lea rcx, [rsp+32]
    xor eax, eax
.ec_digit:
    movzx edx, byte [rcx]
    test edx, edx
    jz short .ec_done
    sub edx, '0'
    cmp edx, 9
    ja short .ec_none
    imul rax, rax, 10
    add rax, rdx
    inc rcx
    bt rax, 40
    jnc short .ec_digit
.ec_none:
    xor eax, eax
.ec_done:
    mov rsp, rbp
    pop rbp
    ret

; kp_init_argv: no argument; splits the command line after the program's name into the text list g_argv; volatile
kp_init_argv:
    push rbp
    mov rbp, rsp
    push rbx
    push rsi
    push rdi
    push r12
    and rsp, -16
    sub rsp, 32
    call kp_guard_init
    call kp_heap_init
    call GetCommandLineA
    mov rsi, rax
    cmp byte [rsi], 34
    jne short .ia_plain_name
    inc rsi
.ia_quoted_name:
    mov al, [rsi]
    test al, al
    jz short .ia_list
    inc rsi
    cmp al, 34
    jne short .ia_quoted_name
    jmp short .ia_list
.ia_plain_name:
    mov al, [rsi]
    test al, al
    jz short .ia_list
    cmp al, 32
    je short .ia_list
    inc rsi
    jmp short .ia_plain_name
.ia_list:
    mov ecx, 4
    call kp_list_new
    mov rbx, rax
    mov [g_argv], rax
.ia_next:
    mov al, [rsi]
    cmp al, 32
    jne short .ia_arg
    inc rsi
    jmp short .ia_next
.ia_arg:
    test al, al
    jz near .ia_done
    ; edi = 1 for a quoted argument; r12..rsi are its bytes once the scan stops
    xor edi, edi
    cmp al, 34
    jne short .ia_start
    mov edi, 1
    inc rsi
.ia_start:
    mov r12, rsi
    ; r8d counts the backslashes just passed: a quote after an odd number of them is part
    ; of the argument, as the C runtime's quoting (and wine's) writes a quote inside one
    xor r8d, r8d
.ia_scan:
    mov al, [rsi]
    test al, al
    jz short .ia_copy
    cmp al, 92
    je short .ia_backslash
    test edi, edi
    jz short .ia_plain
    cmp al, 34
    jne short .ia_more
    test r8d, 1
    jz short .ia_copy
    jmp short .ia_more
.ia_plain:
    cmp al, 32
    je short .ia_copy
.ia_more:
    xor r8d, r8d
    inc rsi
    jmp short .ia_scan
.ia_backslash:
    inc r8d
    inc rsi
    jmp short .ia_scan
.ia_copy:
    ; the block holds the whole argument, however long; rcx reads, r9 writes
    mov rdx, rsi
    sub rdx, r12
    lea rcx, [rdx+1]
    call kp_alloc_text
    xor ecx, ecx
    xor r9d, r9d
.ia_byte:
    cmp rcx, rdx
    je short .ia_end
    mov r8b, [r12+rcx]
    cmp r8b, 92
    je short .ia_run
    mov [rax+r9], r8b
    inc r9
    inc rcx
    jmp short .ia_byte
.ia_run:
    ; a run of backslashes ends at r10; right before a quote only every second one is kept
    mov r10, rcx
.ia_run_next:
    inc r10
    cmp r10, rdx
    je short .ia_run_end
    cmp byte [r12+r10], 92
    je short .ia_run_next
.ia_run_end:
    mov r11, r10
    sub r11, rcx
    mov rcx, r10
    cmp byte [r12+r10], 34
    jne short .ia_run_copy
    shr r11, 1
.ia_run_copy:
    test r11, r11
    jz short .ia_byte
    mov byte [rax+r9], 92
    inc r9
    dec r11
    jmp short .ia_run_copy
.ia_end:
    mov byte [rax+r9], 0
    test edi, edi
    jz short .ia_push
    cmp byte [rsi], 34
    jne short .ia_push
    inc rsi
.ia_push:
    mov rcx, rbx
    mov rdx, rax
    call kp_list_push
    jmp near .ia_next
.ia_done:
    lea rsp, [rbp-32]
    pop r12
    pop rdi
    pop rsi
    pop rbx
    pop rbp
    ret

; kp_resolve: rcx = upper-case ASCII module file name, rdx = function name -> rax = the address
; of that function of the loaded module, following forwards to other modules (as wine's
; kernel32 forwards to ntdll), or 0 when it cannot be found; volatile
kp_resolve:
    push rbp
    mov rbp, rsp
    push rbx
    push rsi
    push rdi
    push r12
    ; [rsp] holds the module name of a forward (32 bytes)
    sub rsp, 32
    mov r12, rdx
    call kp_find_module
    test rax, rax
    jz short .rv_done
    mov rcx, rax
    mov rdx, r12
    call kp_find_export
    ; ebx counts the forwards still followed, against a cycle of forwards
    mov ebx, 4
.rv_follow:
    test rax, rax
    jz short .rv_done
    test edx, edx
    jz short .rv_done
    ; rax = a forward "MODULE.Name": its upper-cased module name plus ".DLL" goes to [rsp]
    mov rsi, rax
    dec ebx
    jz short .rv_none
    mov rdi, rsp
    xor ecx, ecx
.rv_module:
    mov al, [rsi]
    test al, al
    jz short .rv_none
    inc rsi
    cmp al, '.'
    je short .rv_module_end
    cmp ecx, 26
    jae short .rv_none
    cmp al, 'a'
    jb short .rv_module_char
    cmp al, 'z'
    ja short .rv_module_char
    sub al, 32
.rv_module_char:
    mov [rdi+rcx], al
    inc ecx
    jmp short .rv_module
.rv_module_end:
    mov dword [rdi+rcx], '.DLL'
    mov byte [rdi+rcx+4], 0
    mov r12, rsi
    mov rcx, rdi
    call kp_find_module
    test rax, rax
    jz short .rv_done
    mov rcx, rax
    mov rdx, r12
    call kp_find_export
    jmp short .rv_follow
.rv_none:
    xor eax, eax
.rv_done:
    lea rsp, [rbp-32]
    pop r12
    pop rdi
    pop rsi
    pop rbx
    pop rbp
    ret

; kp_find_module: rcx = upper-case ASCII file name -> rax = base of the loaded module of that
; name (compared without regard to case), or 0; walks the process's loaded-module list; changes rax, rdx, r8-r11
kp_find_module:
    mov rax, [gs:0x60]
    mov rax, [rax+0x18]
    lea r8, [rax+0x20]
    mov r9, [r8]
.fm_next:
    cmp r9, r8
    je short .fm_none
    ; r9 = the entry's link in load order: its base name has its length in bytes at +0x48 and
    ; its UTF-16 characters at [+0x50]
    movzx r10d, word [r9+0x48]
    mov r11, [r9+0x50]
    xor edx, edx
.fm_char:
    lea rax, [rdx*2]
    cmp rax, r10
    jae short .fm_end
    movzx eax, word [r11+rdx*2]
    cmp eax, 'a'
    jb short .fm_compare
    cmp eax, 'z'
    ja short .fm_compare
    sub eax, 32
.fm_compare:
    cmp eax, 127
    ja short .fm_skip
    cmp al, [rcx+rdx]
    jne short .fm_skip
    inc rdx
    jmp short .fm_char
.fm_end:
    cmp byte [rcx+rdx], 0
    jne short .fm_skip
    mov rax, [r9+0x20]
    ret
.fm_skip:
    mov r9, [r9]
    jmp short .fm_next
.fm_none:
    xor eax, eax
    ret

; kp_find_export: rcx = module base, rdx = function name -> rax = its address, or 0 when the
; module does not export it by that name; edx = 1 when rax is a forward text "MODULE.Name"
; instead of code; changes rax, rcx, rdx, r8-r11
kp_find_export:
    push rbx
    push rsi
    push rdi
    push r12
    push r13
    mov rbx, rcx
    mov r12, rdx
    mov eax, [rbx+0x3c]
    add rax, rbx
    ; the export directory's place and size, from the PE32+ optional header
    mov r13d, [rax+0x88]
    mov r11d, [rax+0x8c]
    test r13, r13
    jz short .fe_none
    lea r10, [rbx+r13]
    mov r9d, [r10+0x18]
    mov r8d, [r10+0x20]
    add r8, rbx
    xor ecx, ecx
.fe_name:
    cmp rcx, r9
    jae short .fe_none
    mov esi, [r8+rcx*4]
    add rsi, rbx
    mov rdi, r12
.fe_byte:
    mov al, [rsi]
    cmp al, [rdi]
    jne short .fe_other
    test al, al
    jz short .fe_found
    inc rsi
    inc rdi
    jmp short .fe_byte
.fe_other:
    inc rcx
    jmp short .fe_name
.fe_found:
    mov eax, [r10+0x24]
    add rax, rbx
    movzx eax, word [rax+rcx*2]
    mov edx, [r10+0x1c]
    add rdx, rbx
    mov eax, [rdx+rax*4]
    ; an address inside the export directory is a forward text
    mov rsi, rax
    sub rsi, r13
    xor edx, edx
    cmp rsi, r11
    setb dl
    add rax, rbx
    jmp short .fe_done
.fe_none:
    xor eax, eax
    xor edx, edx
.fe_done:
    pop r13
    pop r12
    pop rdi
    pop rsi
    pop rbx
    ret

; kp_k32_proc: rcx = name of a function -> rax = its address in the loaded KERNEL32.DLL, or 0;
; volatile
kp_k32_proc:
    push rbp
    mov rbp, rsp
    sub rsp, 16
    mov rdx, rcx
    mov rax, 'KERNEL32'
    mov [rsp], rax
    mov dword [rsp+8], '.DLL'
    mov byte [rsp+12], 0
    mov rcx, rsp
    call kp_resolve
    mov rsp, rbp
    pop rbp
    ret

; kp_command_line: rcx = list of texts -> rax = new text: the texts as one command line, split
; back into the same texts by the rules Windows programs read their arguments with. A text that
; is empty or holds a space, tab, line feed, vertical tab or quote goes in quotes; inside them a
; quote is written after a backslash, and a run of backslashes is doubled where a quote follows
; it (one written, or the closing one); volatile
kp_command_line:
    push rbx
    push rsi
    push rdi
    push r12
    push r13
    mov rbx, rcx
    ; room for each text twice over, its two quotes and the space before the next
    xor r12d, r12d
    xor r13d, r13d
.cl_size:
    cmp r13, [rbx]
    jae short .cl_sized
    mov rcx, [rbx+16]
    mov rcx, [rcx+r13*8]
    call kp_strlen
    lea r12, [r12+rax*2+3]
    inc r13
    jmp short .cl_size
.cl_sized:
    lea rcx, [r12+1]
    call kp_alloc_text
    mov r12, rax
    mov rdi, rax
    xor r13d, r13d
.cl_arg:
    cmp r13, [rbx]
    jae near .cl_end
    test r13, r13
    jz short .cl_first
    mov byte [rdi], ' '
    inc rdi
.cl_first:
    mov rsi, [rbx+16]
    mov rsi, [rsi+r13*8]
    inc r13
    cmp byte [rsi], 0
    je short .cl_quoted
    xor ecx, ecx
.cl_look:
    movzx eax, byte [rsi+rcx]
    test eax, eax
    jz short .cl_plain
    cmp eax, ' '
    je short .cl_quoted
    cmp eax, 9
    jb short .cl_look_next
    cmp eax, 11
    jbe short .cl_quoted
    cmp eax, '"'
    je short .cl_quoted
.cl_look_next:
    inc rcx
    jmp short .cl_look
.cl_plain:
    movzx eax, byte [rsi]
    test eax, eax
    jz short .cl_arg
    mov [rdi], al
    inc rsi
    inc rdi
    jmp short .cl_plain
.cl_quoted:
    mov byte [rdi], '"'
    inc rdi
.cl_run:
    xor ecx, ecx
.cl_backslash:
    movzx edx, byte [rsi]
    cmp edx, 92
    jne short .cl_after
    inc ecx
    inc rsi
    jmp short .cl_backslash
.cl_after:
    test edx, edx
    jnz short .cl_inner
    add ecx, ecx
    mov al, 92
    rep stosb
    mov byte [rdi], '"'
    inc rdi
    jmp near .cl_arg
.cl_inner:
    cmp edx, '"'
    jne short .cl_put
    lea ecx, [rcx*2+1]
.cl_put:
    mov al, 92
    rep stosb
    mov [rdi], dl
    inc rdi
    inc rsi
    jmp short .cl_run
.cl_end:
    mov byte [rdi], 0
    mov rax, r12
    pop r13
    pop r12
    pop rdi
    pop rsi
    pop rbx
    ret

; kp_start_program: rcx = list of texts (the program, then its arguments), rdx = handle for
; the program's standard output -> rax = handle of the running process. The program is found
; as Windows finds the first word of a command line (its own folder, the current folder, the
; system folders, then PATH; ".exe" added when the name has no extension) and started with no
; command interpreter between; it shares standard input and standard error. An empty list
; raises "runtime error: run: no program given", a program that cannot be started "runtime
; error: cannot run program: " and its name; volatile
kp_start_program:
    push rbp
    mov rbp, rsp
    push rbx
    push rsi
    push rdi
    and rsp, -16
    ; shadow area and six stack arguments, the start-up record at [rsp+80] (104 bytes), the
    ; process record at [rsp+184] (24 bytes)
    sub rsp, 208
    mov rbx, rcx
    mov rsi, rdx
    cmp qword [rbx], 0
    je near .sp_nothing
    call kp_command_line
    mov rdx, rax
    lea rdi, [rsp+80]
    mov ecx, 16
    xor eax, eax
    rep stosq
    mov dword [rsp+80], 104
    ; STARTF_USESTDHANDLES: the three handles below
    mov dword [rsp+140], 0x100
    mov rax, [stdin_h]
    mov [rsp+160], rax
    mov [rsp+168], rsi
    mov rax, [stderr_h]
    mov [rsp+176], rax
    ; CreateProcessA(no application name, line, no security, no security, inherit handles,
    ; no flags, our environment, our folder, start-up record, process record)
    xor ecx, ecx
    xor r8d, r8d
    xor r9d, r9d
    mov qword [rsp+32], 1
    mov qword [rsp+40], 0
    mov qword [rsp+48], 0
    mov qword [rsp+56], 0
    lea rax, [rsp+80]
    mov [rsp+64], rax
    lea rax, [rsp+184]
    mov [rsp+72], rax
    call CreateProcessA
    test eax, eax
    jz short .sp_failed
    mov rcx, [rsp+192]
    call CloseHandle
    mov rax, [rsp+184]
    lea rsp, [rbp-24]
    pop rdi
    pop rsi
    pop rbx
    pop rbp
    ret
.sp_failed:
    mov rdx, [rbx+16]
    mov rdx, [rdx]
    lea rcx, [`runtime error: cannot run program: `]
    call kp_fail_path
.sp_nothing:
    lea rcx, [`runtime error: run: no program given`]
    call kp_fail

; kp_run: rcx = list of texts (the program, then its arguments) -> rax = the program's exit
; code (unsigned 32 bits) once it has ended; it writes to our standard output; volatile
kp_run:
    push rbp
    mov rbp, rsp
    push rbx
    and rsp, -16
    sub rsp, 48
    mov rdx, [stdout_h]
    call kp_start_program
    mov rbx, rax
    mov rcx, rax
    mov edx, 0xFFFFFFFF
    call WaitForSingleObject
    mov qword [rsp+32], 0
    mov rcx, rbx
    lea rdx, [rsp+32]
    call GetExitCodeProcess
    mov rcx, rbx
    call CloseHandle
    mov eax, [rsp+32]
    lea rsp, [rbp-8]
    pop rbx
    pop rbp
    ret

; kp_run_output: rcx = list of texts (the program, then its arguments) -> rax = new text of
; everything the program wrote to its standard output (through a pipe read to its end while
; the program runs, so no amount of output blocks it; up to a NUL byte, as texts end there);
; returns once the program has ended; volatile
kp_run_output:
    push rbp
    mov rbp, rsp
    push rbx
    push rsi
    push rdi
    push r12
    push r13
    push r14
    and rsp, -16
    ; shadow area, a stack argument, the two pipe ends at [rsp+40] and [rsp+48], the
    ; security record (inherited handles) at [rsp+56]
    sub rsp, 96
    mov r12, rcx
    mov dword [rsp+56], 24
    mov qword [rsp+64], 0
    mov qword [rsp+72], 1
    lea rcx, [`CreatePipe`]
    call kp_k32_proc
    test rax, rax
    jz near .ro_failed
    lea rcx, [rsp+40]
    lea rdx, [rsp+48]
    lea r8, [rsp+56]
    xor r9d, r9d
    call rax
    test eax, eax
    jz near .ro_failed
    mov rbx, [rsp+40]
    mov rsi, [rsp+48]
    ; only the write end goes to the program
    lea rcx, [`SetHandleInformation`]
    call kp_k32_proc
    test rax, rax
    jz short .ro_start
    mov rcx, rbx
    mov edx, 1
    xor r8d, r8d
    call rax
.ro_start:
    mov rcx, r12
    mov rdx, rsi
    call kp_start_program
    mov r13, rax
    ; with our copy of the write end closed, the reads end when the program's copies close
    mov rcx, rsi
    call CloseHandle
    ; r14 = the text so far, rdi = its length, r12 = its room (without the NUL)
    mov r12d, 4096
    lea rcx, [r12+1]
    call kp_alloc_text
    mov r14, rax
    xor edi, edi
.ro_read:
    mov rax, r12
    sub rax, rdi
    cmp rax, 1024
    jae short .ro_room
    lea rcx, [r12*2+1]
    call kp_alloc_text
    mov rcx, rdi
    mov rsi, r14
    mov r14, rax
    xchg rdi, rax
    rep movsb
    mov rdi, rax
    add r12, r12
.ro_room:
    mov rcx, rbx
    lea rdx, [r14+rdi]
    mov r8, r12
    sub r8, rdi
    mov qword [written], 0
    lea r9, [written]
    mov qword [rsp+32], 0
    call ReadFile
    test eax, eax
    jz short .ro_end
    mov eax, [written]
    test eax, eax
    jz short .ro_end
    add rdi, rax
    jmp short .ro_read
.ro_end:
    mov byte [r14+rdi], 0
    mov rcx, rbx
    call CloseHandle
    mov rcx, r13
    mov edx, 0xFFFFFFFF
    call WaitForSingleObject
    mov rcx, r13
    call CloseHandle
    mov rax, r14
    lea rsp, [rbp-48]
    pop r14
    pop r13
    pop r12
    pop rdi
    pop rsi
    pop rbx
    pop rbp
    ret
.ro_failed:
    mov rdx, [r12+16]
    mov rdx, [rdx]
    lea rcx, [`runtime error: cannot run program: `]
    call kp_fail_path

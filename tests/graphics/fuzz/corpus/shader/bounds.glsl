#for($i,0,100000)
x
#endfor
#for($j, 0, 2)
#for($k,0,1)
#endfor#endfor
